// Bit arrays (counting, searching, their stream form) and integer arrays.
#include "engine/core/bits_array.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/core/integer_array.h"
#include "engine/pages/stream.h"
#include "test_support.h"

namespace {

// Checks a bit array that keeps its size and the count of set bits beside the bits, and an integer
// array that grows and shrinks in steps. The count must stay right through setting, clearing,
// resizing and loading, so it is checked after each kind of change. Searches are compared with
// slow but plain loops over a vector of booleans. The stream tests fix the stored bytes and the
// behaviour on short or damaged input, where a failed load must leave the array unchanged.
std::vector<uint8_t> StreamBytes(TABSMemoryStream& stream) {
  return std::vector<uint8_t>(stream.Memory(), stream.Memory() + stream.GetSize());
}

TEST(BitsArray, SetAndClearKeepTheCount) {
  TABSBitsArray bits(20);
  EXPECT_EQ(bits.Size(), 20);
  EXPECT_EQ(bits.Count(), 0);
  bits.SetBit(3);
  bits.SetBit(3);  // setting a set bit changes nothing
  bits.SetBit(19);
  EXPECT_EQ(bits.Count(), 2);
  EXPECT_TRUE(bits.IsSet(3));
  EXPECT_FALSE(bits.IsSet(4));
  bits.ClearBit(3);
  // Clearing a clear bit must not lower the count a second time.
  bits.ClearBit(3);
  EXPECT_EQ(bits.Count(), 1);
  bits.SetAll();
  EXPECT_EQ(bits.Count(), 20);
  bits.ClearAll();
  EXPECT_EQ(bits.Count(), 0);
  // Asking about a bit outside the array gives false; only changing one raises an error.
  EXPECT_FALSE(bits.IsSet(-1));
  EXPECT_FALSE(bits.IsSet(20));
}

TEST(BitsArray, BitsOutsideTheArrayAreRefused) {
  TABSBitsArray bits(20);
  // With 20 bits the valid numbers are 0..19. Setting and clearing have different codes, so both
  // are tried just below and just above the range.
  struct Case {
    int32_t bit;
    bool set;
    int code;
  } cases[] = {{20, true, 10394}, {-1, true, 10394}, {20, false, 10395}, {-1, false, 10395}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bit);
    EXPECT_EQ(NativeErrorOf([&] { bits.SetBit(c.bit, c.set); }), c.code);
  }
  EXPECT_EQ(MessageOf([&] { bits.SetBit(20); }), "Invalid bit no = 20, number of bits = 20 - Native error: 10394");
  EXPECT_EQ(bits.Count(), 0);
}

TEST(BitsArray, ResizeKeepsBitsAndRecountsWhenShrinking) {
  TABSBitsArray bits(16);
  bits.SetBit(2);
  bits.SetBit(13);
  bits.Resize(100);
  EXPECT_TRUE(bits.IsSet(2));
  EXPECT_TRUE(bits.IsSet(13));
  EXPECT_EQ(bits.Count(), 2);
  // Bit 13 is cut off and bit 2 stays, so the count has to be made anew rather than kept.
  bits.Resize(10);
  EXPECT_EQ(bits.Count(), 1);
  // A bit cut off does not come back when the array grows again.
  bits.Resize(16);
  EXPECT_FALSE(bits.IsSet(13));
  EXPECT_EQ(bits.Count(), 1);
  // If the old bit 13 were still in memory, this search would find it.
  EXPECT_EQ(bits.NextSetBit(3), -1);
  bits.Resize(0);
  EXPECT_EQ(bits.Count(), 0);
  EXPECT_EQ(bits.FirstClearBit(), -1);
}

// The plain answer for the forward searches: the start itself is included, a start of -1 counts as
// 0, and -1 means nothing was found.
int32_t NaiveNext(const std::vector<bool>& model, int32_t from, bool value) {
  for (int32_t i = std::max(from, 0); i < static_cast<int32_t>(model.size()); ++i)
    if (model[i] == value) return i;
  return -1;
}

// The same backwards: a start beyond the end counts as the last bit.
int32_t NaivePrior(const std::vector<bool>& model, int32_t from, bool value) {
  for (int32_t i = std::min(from, static_cast<int32_t>(model.size()) - 1); i >= 0; --i)
    if (model[i] == value) return i;
  return -1;
}

// Every search and count against a plain vector of booleans, on sizes around
// byte and word boundaries and densities from empty to full.
TEST(BitsArray, SearchesAndCountsMatchAPlainModel) {
  // A fixed seed gives the same patterns on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int32_t size : {1, 7, 8, 9, 63, 64, 65, 130, 1000}) {
    for (int density : {0, 3, 50, 97, 100}) {
      SCOPED_TRACE(testing::Message() << "size " << size << " density " << density);
      TABSBitsArray bits(size);
      std::vector<bool> model(size);
      for (int32_t i = 0; i < size; ++i)
        if (static_cast<int>(random() % 100) < density) {
          bits.SetBit(i);
          model[i] = true;
        }
      // The positions of the set bits in rising order; entry k is the expected answer of
      // SelectSetBit(k), counted from 0.
      std::vector<int32_t> set;
      for (int32_t i = 0; i < size; ++i)
        if (model[i]) set.push_back(i);
      ASSERT_EQ(bits.Count(), static_cast<int32_t>(set.size()));
      for (size_t k = 0; k < set.size(); ++k) ASSERT_EQ(bits.SelectSetBit(static_cast<int32_t>(k)), set[k]);
      EXPECT_EQ(bits.SelectSetBit(static_cast<int32_t>(set.size())), -1);
      EXPECT_EQ(bits.SelectSetBit(-1), -1);
      int32_t rank = 0;
      for (int32_t i = 0; i <= size; ++i) {
        // The rank counts the set bits before i, without i itself, so rank is raised only after
        // the check. With bits 0 and 9 set, the rank of 9 is 1. For i equal to size it is the full
        // count.
        ASSERT_EQ(bits.RankOfBit(i), rank) << i;
        if (i < size && model[i]) rank++;
      }
      // Starts one step outside the array at both ends, where the searches must clamp or give -1.
      for (int32_t from = -1; from <= size; ++from) {
        ASSERT_EQ(bits.NextSetBit(from), NaiveNext(model, from, true)) << from;
        ASSERT_EQ(bits.NextClearBit(from), NaiveNext(model, from, false)) << from;
        ASSERT_EQ(bits.PriorSetBit(from), NaivePrior(model, from, true)) << from;
        ASSERT_EQ(bits.PriorClearBit(from), NaivePrior(model, from, false)) << from;
      }
    }
  }
}

TEST(BitsArray, StreamFormIsCountsThenBytes) {
  TABSBitsArray bits(12);
  bits.SetBit(0);
  bits.SetBit(9);
  TABSMemoryStream stream;
  bits.SaveToStream(stream);
  // Size 12 and count 2 are stored as four bytes each, lowest byte first. Bit 0 is the lowest bit
  // of the first byte, and bit 9 is bit 1 of the second, hence 0x02.
  EXPECT_EQ(StreamBytes(stream), (std::vector<uint8_t>{12, 0, 0, 0, 2, 0, 0, 0, 0x01, 0x02}));

  // Starts with another size, to show that loading replaces it.
  TABSBitsArray loaded(3);
  stream.SetPosition(0);
  loaded.LoadFromStream(stream);
  EXPECT_EQ(loaded.Size(), 12);
  EXPECT_EQ(loaded.Count(), 2);
  EXPECT_TRUE(loaded.IsSet(9));
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

TEST(BitsArray, AShortStreamLeavesTheArrayAsItWas) {
  TABSBitsArray source(40);
  source.SetBit(33);
  TABSMemoryStream full;
  source.SaveToStream(full);
  // The full form of 40 bits has 8 bytes of header and 5 of data, 13 in all. Keeping 6 cuts the
  // header; keeping 8 or 12 leaves too little data, which has its own code.
  struct Case {
    int64_t keep;
    int code;
  } cases[] = {{6, 10398}, {8, 10400}, {12, 10400}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    TABSMemoryStream cut;
    cut.Write(full.Memory(), c.keep);
    cut.SetPosition(0);
    TABSBitsArray target(5);
    // Gives the target contents of its own, so that a half-finished load would show.
    target.SetBit(1);
    EXPECT_EQ(NativeErrorOf([&] { target.LoadFromStream(cut); }), c.code);
    EXPECT_EQ(target.Size(), 5);
    EXPECT_EQ(target.Count(), 1);
  }
}

TEST(BitsArray, LoadingTrustsTheBytesNotTheStoredCount) {
  // Damaged counts: 4 set bits claimed, bits beyond the size set in the last byte.
  const uint8_t damaged[] = {10, 0, 0, 0, 4, 0, 0, 0, 0x01, 0xFC};
  TABSMemoryStream stream;
  stream.Write(damaged, sizeof damaged);
  stream.SetPosition(0);
  TABSBitsArray bits;
  bits.LoadFromStream(stream);
  // Of the second byte only two bits belong to the 10, and in 0xFC those two are clear. What
  // remains is bit 0, so the count is 1 and not the stored 4.
  EXPECT_EQ(bits.Count(), 1);
  EXPECT_EQ(bits.NextSetBit(1), -1);
  // Growing would bring the extra bits into range if loading had kept them.
  bits.Resize(16);
  EXPECT_EQ(bits.Count(), 1);
}

TEST(IntegerArray, GrowsByDoublingStepsUpToTheMaximum) {
  TABSIntegerArray array(4, 16, 1000);
  std::vector<int32_t> capacities;
  for (int32_t i = 0; i < 60; ++i) {
    EXPECT_EQ(array.Add(i * 10), i);
    // Notes a capacity only when it changes, so the list shows the growth steps.
    if (capacities.empty() || capacities.back() != array.Capacity()) capacities.push_back(array.Capacity());
  }
  // The steps are 8, 16, 16 and 16: the step doubles from 4 and is then held at the second
  // argument, 16.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 12, 28, 44, 60}));
  EXPECT_EQ(array.Count(), 60);
  EXPECT_EQ(array[59], 590);
}

TEST(IntegerArray, DeleteShiftsAndMembershipIsLinear) {
  TABSIntegerArray array;
  for (int32_t v : {5, -3, 8, -3, 13}) array.Add(v);
  // -3 is stored twice and the first position is returned. After that one is deleted, the other is
  // found at 2, one place lower than before.
  EXPECT_EQ(array.IndexOf(-3), 1);
  EXPECT_TRUE(array.Contains(13));
  EXPECT_FALSE(array.Contains(7));
  array.Delete(1);
  EXPECT_EQ(array.Count(), 4);
  EXPECT_EQ(array[0], 5);
  EXPECT_EQ(array[1], 8);
  EXPECT_EQ(array.IndexOf(-3), 2);
  array.Delete(3);
  EXPECT_EQ(array.Count(), 3);
  EXPECT_EQ(array[2], -3);
  // One position before the start and one equal to the count, the nearest invalid ones on each
  // side.
  for (int32_t position : {-1, 3}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(MessageOf([&] { array.Delete(position); }),
              "Invalid item number - ItemNo = " + std::to_string(position) + ", ItemCount = 3 - Native error: 10422");
  }
  array.Clear();
  EXPECT_TRUE(array.Empty());
  EXPECT_EQ(array.IndexOf(5), -1);
}

TEST(IntegerArray, ShrinksOnceTheSpareRoomExceedsTheShrinkStep) {
  TABSIntegerArray array(100, 100, 50);
  for (int32_t i = 0; i < 100; ++i) array.Add(i);
  // Deleting at 0 shifts the rest each time, so the values 50..99 remain.
  for (int32_t i = 0; i < 50; ++i) array.Delete(0);
  EXPECT_EQ(array.Capacity(), 100);  // 50 spare: not beyond the step yet
  array.Delete(0);
  // Now 49 items leave 51 spare, more than the step of 50, and the capacity drops to exactly the
  // count.
  EXPECT_EQ(array.Capacity(), 49);
  EXPECT_EQ(array[0], 51);
  EXPECT_EQ(array[48], 99);
}

}  // namespace
