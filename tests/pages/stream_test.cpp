#include "engine/pages/stream.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/errors.h"
#include "engine/pages/file_stream.h"
#include "engine/pages/temporary_stream.h"
#include "sample_text.h"

namespace fs = std::filesystem;

namespace {

std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EABSException& e) {
    return e.what();
  }
  return "no error";
}

std::vector<uint8_t> ReadAll(TABSStream& stream) {
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
  stream.SetPosition(0);
  EXPECT_EQ(stream.Read(bytes.data(), static_cast<int64_t>(bytes.size())), static_cast<int64_t>(bytes.size()));
  return bytes;
}

// A private temporary directory, made the process's $TMPDIR for the test.
class ScratchDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    had_tmpdir_ = old != nullptr;
    if (old) old_tmpdir_ = old;
    std::string pattern = (fs::temp_directory_path() / "stream_test_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    setenv("TMPDIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    if (had_tmpdir_)
      setenv("TMPDIR", old_tmpdir_.c_str(), 1);
    else
      unsetenv("TMPDIR");
    fs::remove_all(dir_);
  }
  size_t FilesInDirectory() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  std::string dir_;
  std::string old_tmpdir_;
  bool had_tmpdir_ = false;
};

TEST(MemoryStream, ReadsWritesAndSeeksLikeAFile) {
  TABSMemoryStream stream;
  std::vector<uint8_t> text = SampleText(10000);
  EXPECT_EQ(stream.Write(text.data(), 10000), 10000);
  EXPECT_EQ(stream.GetPosition(), 10000);
  EXPECT_EQ(stream.Seek(-100, TABSSeekOrigin::End), 9900);
  EXPECT_EQ(stream.Seek(-20000, TABSSeekOrigin::Current), 0) << "a seek before the start stops at 0";
  EXPECT_EQ(ReadAll(stream), text);
  uint8_t byte;
  EXPECT_EQ(stream.Read(&byte, 1), 0) << "nothing to read at the end";
  EXPECT_EQ(stream.Seek(5, TABSSeekOrigin::End), 10005);
  EXPECT_EQ(stream.Read(&byte, 1), 0);
}

TEST(MemoryStream, GapsAndExtensionsAreZeroNeverStaleBytes) {
  TABSMemoryStream stream;
  std::vector<uint8_t> ones(5000, 0x11);
  stream.Write(ones.data(), 5000);
  stream.SetSize(1000);  // the buffer keeps the old bytes behind the end
  EXPECT_EQ(stream.GetPosition(), 1000) << "the position follows a cut";
  stream.SetPosition(3000);
  uint8_t two = 0x22;
  stream.Write(&two, 1);
  std::vector<uint8_t> bytes = ReadAll(stream);
  ASSERT_EQ(bytes.size(), 3001u);
  for (size_t i = 1000; i < 3000; ++i) ASSERT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[3000], 0x22);

  stream.SetSize(800);
  stream.SetSize(4000);
  bytes = ReadAll(stream);
  for (size_t i = 800; i < 4000; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(MemoryStream, HoldsItsBytesInTheEngineMemoryManager) {
  TABSMemoryManager& manager = TABSMemoryManager::Instance();
  int64_t before = manager.Allocated();
  {
    TABSMemoryStream stream;
    stream.SetCapacity(1048576);
    EXPECT_EQ(manager.Allocated() - before, stream.Capacity());
    EXPECT_GE(stream.Capacity(), 1048576);
    EXPECT_EQ(stream.GetSize(), 0);
    std::vector<uint8_t> text = SampleText(2000000);
    stream.Write(text.data(), static_cast<int64_t>(text.size()));
    EXPECT_EQ(manager.Allocated() - before, stream.Capacity());
    stream.Clear();
    EXPECT_EQ(manager.Allocated(), before);
    EXPECT_EQ(stream.GetSize(), 0);
  }
  EXPECT_EQ(manager.Allocated(), before);
}

// Reads in the pieces it is given, to watch how a copy proceeds.
class TPieceCountingStream : public TABSMemoryStream {
 public:
  int64_t Read(void* buffer, int64_t count) override {
    reads.push_back(count);
    return TABSMemoryStream::Read(buffer, count);
  }
  std::vector<int64_t> reads;
};

TEST(StreamCopy, CopiesInCopyBlocksAndReportsProgress) {
  TPieceCountingStream source;
  std::vector<uint8_t> text = SampleText(250000);
  source.Write(text.data(), 250000);
  source.SetPosition(777);  // a count of 0 means everything from the start

  TABSMemoryStream target;
  std::vector<int> percents;
  target.SetProgress([&](int percent) { percents.push_back(percent); });
  EXPECT_EQ(target.CopyFrom(source, 0), 250000);
  EXPECT_EQ(ReadAll(target), text);
  EXPECT_EQ(source.reads, (std::vector<int64_t>{102400, 102400, 45200}));
  EXPECT_EQ(percents, (std::vector<int>{40, 81, 100}));

  source.reads.clear();
  source.SetPosition(1000);
  TABSMemoryStream part;
  part.SetCopyBlockSize(4096);
  EXPECT_EQ(part.CopyFrom(source, 10000), 10000);
  EXPECT_EQ(source.reads.front(), 4096);
  EXPECT_EQ(ReadAll(part), std::vector<uint8_t>(text.begin() + 1000, text.begin() + 11000));

  source.SetPosition(249990);
  TABSMemoryStream tail;
  EXPECT_EQ(tail.CopyFrom(source, 100), 10) << "a source that ends early ends the copy";
}

TEST_F(ScratchDirectory, NamedFilesAreCreatedReopenedAndSized) {
  std::string name = dir_ + "/named.bin";
  std::vector<uint8_t> text = SampleText(70000);
  {
    TABSFileStream file(name, TABSFileStream::kFileCreate);
    EXPECT_EQ(file.Write(text.data(), 70000), 70000);
    EXPECT_FALSE(file.IsTemporary());
  }
  {
    TABSFileStream file(name, TABSFileStream::kFileOpenRead | TABSFileStream::kFileShareDenyWrite);
    EXPECT_EQ(ReadAll(file), text);
    uint8_t byte = 1;
    EXPECT_EQ(file.Write(&byte, 1), 0) << "a read-only file takes no bytes";
  }
  {
    TABSFileStream file(name, TABSFileStream::kFileOpenReadWrite);
    file.SetSize(100);
    EXPECT_EQ(file.GetSize(), 100);
    file.SetPosition(200);
    uint8_t byte = 0x33;
    EXPECT_EQ(file.Write(&byte, 1), 1);
    std::vector<uint8_t> bytes = ReadAll(file);
    ASSERT_EQ(bytes.size(), 201u);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100),
              std::vector<uint8_t>(text.begin(), text.begin() + 100));
    for (size_t i = 100; i < 200; ++i) ASSERT_EQ(bytes[i], 0);
  }
  EXPECT_TRUE(fs::exists(name)) << "a named file stays";
}

TEST_F(ScratchDirectory, FileErrorsNameTheFileAndMode) {
  std::string missing = dir_ + "/missing.bin";
  EXPECT_EQ(MessageOf([&] { TABSFileStream file(missing, TABSFileStream::kFileOpenReadWrite); }),
            "Cannot open file. FileName = " + missing + ", Mode = 2 - Native error: 10105");
  EXPECT_EQ(MessageOf([&] { TABSFileStream file(missing, TABSFileStream::kFileShareDenyNone); }),
            "Cannot open file. FileName = " + missing + ", Mode = 64 - Native error: 10105");
  std::string nowhere = dir_ + "/no/such/dir.bin";
  EXPECT_EQ(MessageOf([&] { TABSFileStream file(nowhere, TABSFileStream::kFileCreate); }),
            "Cannot create file. FileName = " + nowhere + " - Native error: 10104");
  EXPECT_EQ(MessageOf([&] { TABSFileStream::CreateTemporary(dir_ + "/no"); }),
            "Cannot create file. FileName = " + dir_ + "/no/ABSXXXXXX - Native error: 10104");
}

TEST_F(ScratchDirectory, TemporaryFilesArePrivateNamedABSAndRemovedOnClose) {
  std::string name;
  {
    std::unique_ptr<TABSFileStream> file = TABSFileStream::CreateTemporary();
    name = file->FileName();
    EXPECT_TRUE(file->IsTemporary());
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(dir_));
    EXPECT_EQ(fs::path(name).filename().string().rfind("ABS", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::vector<uint8_t> text = SampleText(5000);
    EXPECT_EQ(file->Write(text.data(), 5000), 5000);
    EXPECT_EQ(ReadAll(*file), text);
  }
  EXPECT_FALSE(fs::exists(name));
  std::unique_ptr<TABSFileStream> file = TABSFileStream::CreateTemporary();
  name = file->FileName();
  file->Close();
  EXPECT_FALSE(fs::exists(name));
  EXPECT_EQ(FilesInDirectory(), 0u);
}

TEST_F(ScratchDirectory, TemporaryStreamStaysInMemoryUpToTheLimit) {
  TABSTemporaryStream stream;
  std::vector<uint8_t> text = SampleText(TABSTemporaryStream::kMemoryLimit);
  EXPECT_EQ(stream.Write(text.data(), 1000), 1000);
  EXPECT_EQ(stream.Write(text.data() + 1000, static_cast<int64_t>(text.size()) - 1000),
            static_cast<int64_t>(text.size()) - 1000);
  EXPECT_TRUE(stream.IsInMemory());
  EXPECT_EQ(stream.GetSize(), 1048576);
  EXPECT_EQ(FilesInDirectory(), 0u);
  // Setting a size does not move it; only a write does.
  stream.SetSize(2000000);
  EXPECT_TRUE(stream.IsInMemory());
}

TEST_F(ScratchDirectory, TemporaryStreamMovesToAFileKeepingContentAndPosition) {
  TABSMemoryManager& manager = TABSMemoryManager::Instance();
  int64_t before = manager.Allocated();
  std::vector<uint8_t> text = SampleText(1500000);
  std::string name;
  {
    TABSTemporaryStream stream;
    stream.Write(text.data(), 1048000);
    stream.SetPosition(1000);
    stream.Write(text.data() + 1000, 500);  // an overwrite inside memory
    EXPECT_TRUE(stream.IsInMemory());
    stream.SetPosition(1047990);
    // This write would end past 1048576: the stream moves first.
    EXPECT_EQ(stream.Write(text.data() + 1047990, 1000), 1000);
    EXPECT_FALSE(stream.IsInMemory());
    EXPECT_EQ(stream.GetPosition(), 1048990);
    name = stream.FileName();
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(dir_));
    EXPECT_EQ(fs::path(name).filename().string().rfind("ABS", 0), 0u) << name;
    EXPECT_TRUE(fs::exists(name));
    EXPECT_EQ(manager.Allocated(), before) << "the memory copy is given back";

    stream.Write(text.data() + 1048990, 1500000 - 1048990);
    EXPECT_EQ(ReadAll(stream), text);
    stream.SetSize(10);
    EXPECT_EQ(stream.GetSize(), 10);
  }
  EXPECT_FALSE(fs::exists(name)) << "the file is deleted with the stream";
  EXPECT_EQ(FilesInDirectory(), 0u);
}

TEST_F(ScratchDirectory, TemporaryStreamToldToStayInMemoryNeverMoves) {
  TABSTemporaryStream stream(true);
  std::vector<uint8_t> text = SampleText(3000000);
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  EXPECT_TRUE(stream.IsInMemory());
  EXPECT_EQ(FilesInDirectory(), 0u);
  EXPECT_EQ(ReadAll(stream), text);
}

TEST_F(ScratchDirectory, TemporaryStreamKeepsItsBytesWhenNoFileCanBeMade) {
  setenv("TMPDIR", (dir_ + "/gone").c_str(), 1);
  TABSTemporaryStream stream;
  std::vector<uint8_t> text = SampleText(1048576);
  stream.Write(text.data(), static_cast<int64_t>(text.size()));
  uint8_t more = 1;
  EXPECT_EQ(MessageOf([&] { stream.Write(&more, 1); }),
            "Cannot create file. FileName = " + dir_ + "/gone/ABSXXXXXX - Native error: 10104");
  EXPECT_TRUE(stream.IsInMemory());
  EXPECT_EQ(ReadAll(stream), text);
}

}  // namespace
