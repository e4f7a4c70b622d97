// Where the window placement is kept: beside a program that runs from a
// folder of its own, in the user's configuration folder for an installed one
// (a file root leaves in the package's folder would outlive its removal).
#include "app/platform/form_placement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QStandardPaths>

#include <filesystem>

#include "test_util.h"

namespace {

TEST(FormPlacementTest, IniFileBesideTheProgramOnlyOutsideTheSystemTree) {
  TTempDir dir;
  const std::filesystem::path base(dir.Path());
  std::filesystem::create_directories(base / "usr/lib/termaveg");
  std::filesystem::create_directories(base / "usr2/termaveg");
  std::filesystem::create_directories(base / "portable");
  std::filesystem::create_directory_symlink(base / "usr/lib", base / "linked");
  const QString tree = QString::fromStdString((base / "usr").string());
  const QString config = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                             .filePath(QStringLiteral("termaveg/ini.ini"));

  struct Case {
    const char* folder;
    bool beside;
  } const cases[] = {
      {"portable", true},
      {"usr2/termaveg", true},  // a name that only begins like the tree's
      {"usr/lib/termaveg", false},
      {"usr", false},
      {"linked/termaveg", false},  // the tree reached through a link
      {"missing", false},
  };
  for (const Case& c : cases) {
    const QString folder = QString::fromStdString((base / c.folder).string());
    const QString expected = c.beside ? QDir(folder).filePath(QStringLiteral("ini.ini")) : config;
    EXPECT_EQ(TFormPlacement::IniFileFor(folder, tree), expected) << c.folder;
  }
}

}  // namespace
