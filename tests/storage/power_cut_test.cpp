// Power cuts at random moments of a run of commits (inserts, updates and
// deletes of rows with small and large BLOBs, both indexes changing, pages
// freed and taken again), through the crash simulation: after each cut the
// file is opened again as after a reboot and must hold exactly the rows of
// the last commit that returned (or of the one under way, which may have
// become whole before the power went); at Normal, the rows of one of the
// commits up to there.  It must check clean and take new commits.
//
// TERMAVEG_POWER_CUTS sets the number of cuts per case (default below).
#include <cstdlib>
#include <filesystem>

#include "engine/foundation/crash_simulation.h"
#include "engine/storage/commit_journal.h"
#include "row_workload.h"
#include "test_util.h"

namespace {

using namespace workload;

struct TCutCase {
  const char* what;
  TABSDurability durability;
  bool multiUser;
  int defaultCuts;
};

int CutsFor(const TCutCase& c) {
  const char* text = std::getenv("TERMAVEG_POWER_CUTS");
  return text && *text ? std::max(1, std::atoi(text)) : c.defaultCuts;
}

class PowerCutTest : public ::testing::TestWithParam<TCutCase> {
 protected:
  void SetUp() override {
    name = dir.File("cut.abs");
    CreateTermFile(name);
    snapshot = ReadWholeFile(name);
    options.MultiUser = GetParam().multiUser;
    options.Durability = GetParam().durability;
    script = Script(7, 8);
    models.push_back({});
    for (size_t i = 0; i < script.size(); ++i) {
      models.push_back(models.back());
      Apply(script[i], static_cast<uint32_t>(i + 1), models.back());
    }
  }
  // The file as it was before the run, without a journal.
  void Restore() {
    WriteWholeFile(name, snapshot);
    std::filesystem::remove(TABSCommitJournal::FileNameFor(name));
  }
  // Runs the script through `fs` until it ends or the power goes; answers
  // how many commits returned.
  size_t RunScript(TABSFileSystem& fs) {
    size_t returned = 0;
    try {
      TTermTable t(name, fs, options);
      for (size_t i = 0; i < script.size(); ++i) {
        RunCommit(t, script[i], static_cast<uint32_t>(i + 1));
        returned = i + 1;
      }
    } catch (const std::exception&) {
      // The power went.
    }
    return returned;
  }
  // The commits whose rows the file may hold after a cut.
  std::vector<size_t> Acceptable(size_t returned) const {
    std::vector<size_t> states;
    size_t first = GetParam().durability == TABSDurability::Normal ? 0 : returned;
    for (size_t k = first; k <= std::min(returned + 1, script.size()); ++k) states.push_back(k);
    return states;
  }

  TTempDir dir;
  std::string name;
  std::vector<uint8_t> snapshot;
  TABSDatabaseOpenOptions options;
  std::vector<TCommit> script;
  std::vector<TModel> models;  // models[k]: the rows after k commits
};

TEST_P(PowerCutTest, TheFileHoldsWhatWasCommittedAndChecksClean) {
  uint64_t operations = 0;
  {
    Restore();
    TABSCrashSimulator sim;
    ASSERT_EQ(RunScript(sim), script.size());
    operations = sim.OperationCount();
  }
  const int cuts = CutsFor(GetParam());
  std::mt19937 random(1234);
  for (int cut = 0; cut < cuts; ++cut) {
    Restore();
    TABSCrashSimulator sim(static_cast<uint64_t>(cut) + 1);
    const uint64_t at = 1 + random() % operations;
    sim.CutPowerBeforeOperation(at);
    size_t returned = RunScript(sim);
    if (!sim.PoweredOff()) sim.CutPower();
    SCOPED_TRACE("cut " + std::to_string(cut) + " before operation " + std::to_string(at) + " of " +
                 std::to_string(operations) + ", " + std::to_string(returned) + " commits returned");

    TTermTable after(name, TABSFileSystem::Native(), options);
    EXPECT_FALSE(after.NeedRepair());
    std::string problems;
    size_t held = SIZE_MAX;
    for (size_t k : Acceptable(returned)) {
      std::string problem = after.Mismatch(models[k]);
      if (problem.empty()) {
        held = k;
        break;
      }
      problems += "\n  against commit " + std::to_string(k) + ": " + problem;
    }
    ASSERT_NE(held, SIZE_MAX) << problems;
    // And it goes on.
    TCommit more{{100000, 100001}, {}, {}};
    if (!models[held].empty()) more.deletes.push_back(models[held].begin()->first);
    ASSERT_NO_THROW(RunCommit(after, more, 99));
    TModel expected = models[held];
    Apply(more, 99, expected);
    ASSERT_EQ(after.Mismatch(expected), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PowerCutTest,
                         ::testing::Values(TCutCase{"FullMultiUser", TABSDurability::Full, true, 60},
                                           TCutCase{"FullSingleUser", TABSDurability::Full, false, 60},
                                           TCutCase{"NormalMultiUser", TABSDurability::Normal, true, 40},
                                           TCutCase{"NormalSingleUser", TABSDurability::Normal, false, 40}),
                         [](const ::testing::TestParamInfo<TCutCase>& info) { return std::string(info.param.what); });

}  // namespace
