#include "engine/foundation/crash_simulation.h"

#include <set>

#include "test_util.h"

namespace {

using TSurvival = TABSCrashSimulator::TSurvival;

constexpr uint32_t kSector = 512;

class CrashSimulationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name = dir.File("data.bin");
    WriteWholeFile(name, std::vector<uint8_t>(4 * kSector, 'o'));  // durable before the test
  }
  std::unique_ptr<TABSDatabaseFile> Open(TABSCrashSimulator& sim) {
    auto file = sim.NewFile();
    file->OpenFile(name, TABSDatabaseFile::kAccessReadWrite, TABSDatabaseFile::kShareReadWrite);
    return file;
  }
  static void Write(TABSDatabaseFile& file, int64_t at, size_t count, char c) {
    std::vector<uint8_t> bytes(count, static_cast<uint8_t>(c));
    file.WriteBuffer(bytes.data(), 1, at, static_cast<uint32_t>(count));
  }

  TTempDir dir;
  std::string name;
};

TEST_F(CrashSimulationTest, WhatAFlushMadeDurableSurvivesAndTheRestAsTheSurvivalSays) {
  struct Case {
    TSurvival survival;
    std::string expected;  // one letter per sector
  };
  for (const Case& c : {Case{TSurvival::None, "aaoo"}, Case{TSurvival::All, "aabb"}}) {
    SCOPED_TRACE(c.expected);
    WriteWholeFile(name, std::vector<uint8_t>(4 * kSector, 'o'));
    TABSCrashSimulator sim;
    sim.SetSurvival(c.survival);
    auto file = Open(sim);
    Write(*file, 0, 2 * kSector, 'a');
    file->FlushFileBuffers();
    Write(*file, 2 * kSector, 2 * kSector, 'b');
    // The process sees its own writes until the power goes.
    std::vector<uint8_t> live(4 * kSector);
    ASSERT_TRUE(file->ReadBuffer(live.data(), 0, 4 * kSector));
    EXPECT_EQ(live[3 * kSector], 'b');
    sim.CutPower();
    std::vector<uint8_t> after = ReadWholeFile(name);
    ASSERT_EQ(after.size(), 4 * kSector);
    std::string sectors;
    for (size_t s = 0; s < 4; ++s) sectors += static_cast<char>(after[s * kSector]);
    EXPECT_EQ(sectors, c.expected);
  }
}

TEST_F(CrashSimulationTest, AnUnflushedWriteIsTornAtSectorSize) {
  // Over many cuts every sector of a four-sector write lands or not on its
  // own, and a sector is never half old, half new.
  std::set<std::string> outcomes;
  for (uint64_t seed = 1; seed <= 64; ++seed) {
    WriteWholeFile(name, std::vector<uint8_t>(4 * kSector, 'o'));
    TABSCrashSimulator sim(seed, kSector);
    auto file = Open(sim);
    Write(*file, 0, 4 * kSector, 'n');
    sim.CutPower();
    std::vector<uint8_t> after = ReadWholeFile(name);
    ASSERT_EQ(after.size(), 4 * kSector);
    std::string sectors;
    for (size_t s = 0; s < 4; ++s) {
      for (size_t i = 1; i < kSector; ++i) ASSERT_EQ(after[s * kSector + i], after[s * kSector]) << "seed " << seed;
      sectors += static_cast<char>(after[s * kSector]);
    }
    outcomes.insert(sectors);
  }
  EXPECT_GT(outcomes.size(), 8u) << "the sectors do not land independently";
  EXPECT_TRUE(outcomes.count("oooo") && outcomes.count("nnnn"));
}

TEST_F(CrashSimulationTest, SizeChangesCreationsAndRemovalsAreLostUnlessFlushed) {
  TABSCrashSimulator sim;
  sim.SetSurvival(TSurvival::None);
  auto file = Open(sim);
  file->SetSize(10 * kSector);
  const std::string fresh = dir.File("fresh.bin");
  auto created = sim.NewFile();
  created->CreateFile(fresh);
  Write(*created, 0, 10, 'c');
  const std::string doomed = dir.File("doomed.bin");
  WriteWholeFile(doomed, {1, 2, 3});
  ASSERT_TRUE(sim.RemoveFile(doomed));
  EXPECT_FALSE(TABSDatabaseFile::Exists(doomed)) << "the removal takes effect at once for the living process";
  sim.CutPower();
  EXPECT_EQ(ReadWholeFile(name).size(), 4 * kSector);
  EXPECT_FALSE(TABSDatabaseFile::Exists(fresh));
  EXPECT_EQ(ReadWholeFile(doomed), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(CrashSimulationTest, ThePowerGoesBeforeTheChosenOperationAndEverythingFailsAfter) {
  TABSCrashSimulator sim;
  sim.SetSurvival(TSurvival::All);
  auto file = Open(sim);
  sim.CutPowerBeforeOperation(3);
  Write(*file, 0, 1, 'x');          // 1
  file->FlushFileBuffers();         // 2
  EXPECT_FALSE(sim.PoweredOff());
  EXPECT_ABS_ERROR(Write(*file, 1, 1, 'y'), 1);  // 3: never happens
  EXPECT_TRUE(sim.PoweredOff());
  EXPECT_ABS_ERROR(file->FlushFileBuffers(), 30379);
  uint8_t byte = 0;
  EXPECT_FALSE(file->ReadBuffer(&byte, 0, 1));
  EXPECT_TRUE(file->LockByte(1, 100)) << "locks still work, so the engine can be taken down";
  std::vector<uint8_t> after = ReadWholeFile(name);
  EXPECT_EQ(after[0], 'x');
  EXPECT_EQ(after[1], 'o');
  file->CloseFile();

  std::vector<TABSCrashSimulator::TEvent> events = sim.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Kind, TABSCrashSimulator::TEvent::kWrite);
  EXPECT_EQ(events[0].Length, 1);
  EXPECT_EQ(events[1].Kind, TABSCrashSimulator::TEvent::kFlush);
}

}  // namespace
