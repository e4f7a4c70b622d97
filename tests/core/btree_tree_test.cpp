// The generic B+ tree: page format, splits and merges, order of equal keys,
// searches, record numbers and the integrity check, over integer keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "btree_test_support.h"
#include "engine/core/btree.h"
#include "engine/storage/disk_database.h"
#include "test_util.h"

namespace {

// Every change and read in these tests runs in this one session, so the same number has to go to
// ApplyChanges, DiscardChanges and PinnedPages.
constexpr int32_t kSession = 1;
using TEntry = std::pair<int32_t, TABSRecordID>;

// A tree of integer keys whose leaves hold RecordIDs.
class TIntTree {
 public:
  TIntTree(TABSPageManager& pm, uint16_t keySize = 4, bool tens = false)
      : key(keySize, tens), tree(pm, key, kRecordIDSize, true) {
    tree.CreateRoot(kSession);
  }

  // The RecordID goes in twice: in the search key, where it orders entries whose keys are equal,
  // and as the datum, the six bytes the leaf stores after the key.
  void Insert(int32_t value, TABSRecordID id) {
    TIntKey k(value, key.KeySize());
    uint8_t datum[kRecordIDSize];
    WriteRecordIDBytes(datum, id);
    tree.Insert(kSession, TABSSearchKey{k.data(), &id, nullptr}, datum);
  }
  // The RecordID picks one entry out of a run of equal keys. The result is false when that exact
  // pair is not in the tree, even if the key is.
  bool Remove(int32_t value, TABSRecordID id) {
    TIntKey k(value, key.KeySize());
    return tree.Remove(kSession, TABSSearchKey{k.data(), &id, nullptr});
  }
  // The key buffer must have the tree's full key size, not just the 4 bytes that Value decodes,
  // because ReadEntry fills in the whole stored key.
  TEntry At(const TABSKeyPath& path) {
    std::vector<uint8_t> k(key.KeySize());
    uint8_t datum[kRecordIDSize];
    tree.ReadEntry(kSession, path, k.data(), datum);
    return {TIntKeyRef::Value(k.data()), ReadRecordIDBytes(datum)};
  }
  // Walks the whole tree from one end to the other. The number given to Next or Prior is the error
  // code they raise when a step disagrees with the leaf links, so a broken chain throws instead of
  // cutting the scan short.
  std::vector<TEntry> Scan(bool forward = true) {
    std::vector<TEntry> out;
    TABSKeyPath path;
    for (bool ok = forward ? tree.First(kSession, path) : tree.Last(kSession, path); ok;
         ok = forward ? tree.Next(kSession, path, 20068) : tree.Prior(kSession, path, 20069))
      out.push_back(At(path));
    return out;
  }
  // The entry that FindCondition stops on, or none.
  std::optional<TEntry> Condition(int32_t value, TABSComparisonType comparison, bool forward) {
    TIntKey k(value, key.KeySize());
    TABSKeyPath path;
    // With no RecordID in the search key, the entries with this key all count as equal, and the
    // scan direction decides which end of the run is returned.
    if (!tree.FindCondition(kSession, TABSSearchKey{k.data(), nullptr, nullptr}, comparison, forward, path))
      return std::nullopt;
    return At(path);
  }

  // Must stay declared before the tree: members are built in declaration order, and the tree's
  // constructor is handed this object.
  TIntKeyRef key;
  TABSBTree tree;
};

TABSRecordID Rid(int32_t page, uint16_t slot) { return TABSRecordID{page, slot}; }

// --- page format ------------------------------------------------------------------

TEST(BTreePageFormat, ARootAndItsFirstSplitAreLaidOutByteForByte) {
  TMemoryTreePageManager pm;
  TIntTree t(pm, 5);
  const int32_t root = t.tree.RootPageNo();
  // StoredData reads the in-memory file, which WritePage fills, so changes have to be applied
  // before the bytes can be compared.
  pm.ApplyChanges(kSession);
  // Root flag 1, leaf flag 1, previous and next links both -1, the created-as-root mark 1 at
  // offset 10, key size 5 at offset 12 and entry count 0 at offset 14.
  const uint8_t expectedRoot[18] = {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 5, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(pm.StoredData(root), expectedRoot, 18));
  EXPECT_TRUE(std::all_of(pm.StoredData(root) + 18, pm.StoredData(root) + pm.PageDataSize(),
                          [](uint8_t b) { return b == 0; }));
  // The page type belongs to the page header in front of the data area, so this reads the raw page
  // instead of going through StoredData.
  EXPECT_EQ(LoadLE<uint16_t>(pm.file.at(root).data() + 8), ptTableIndex);

  // Entries: key (5 bytes) then the 6-byte RecordID, from offset 18.
  t.Insert(20, Rid(7, 2));
  t.Insert(10, Rid(-3, 65535));
  pm.ApplyChanges(kSession);
  const uint8_t* data = pm.StoredData(root);
  EXPECT_EQ(LoadLE<uint16_t>(data + 14), 2);
  // The entry inserted second lies first, since 10 sorts before 20. Its fifth byte is key padding;
  // page -3 becomes FD FF FF FF and slot 65535 becomes FF FF. The next entry starts at 18 + 11 =
  // 29.
  const uint8_t first[11] = {10, 0, 0, 0, 0, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t second[11] = {20, 0, 0, 0, 0, 7, 0, 0, 0, 2, 0};
  EXPECT_EQ(0, std::memcmp(data + 18, first, 11));
  EXPECT_EQ(0, std::memcmp(data + 29, second, 11));
}

TEST(BTreePageFormat, AFullLeafOfElevenByteEntriesSplitsInHalvesBelowTheSameRoot) {
  // KeySize 5 and a RecordID: 367 entries fill the 4056-byte data area.
  TMemoryTreePageManager pm;
  TIntTree t(pm, 5);
  const int32_t root = t.tree.RootPageNo();
  // The 18 header bytes and 367 * 11 entry bytes make 4055, one less than the data area holds, so
  // the root is still a single leaf.
  for (int32_t i = 0; i < 367; ++i) t.Insert(i, Rid(1, static_cast<uint16_t>(i)));
  pm.ApplyChanges(kSession);
  EXPECT_EQ(pm.StoredData(root)[1], 1);
  EXPECT_EQ(LoadLE<uint16_t>(pm.StoredData(root) + 14), 367);

  // A 368th entry would need 4066 bytes. The leaf splits into two new pages of 184 entries each,
  // and the root keeps its page number, which lets a caller store that number once and go on using
  // it.
  t.Insert(367, Rid(1, 367));
  pm.ApplyChanges(kSession);
  EXPECT_EQ(t.tree.RootPageNo(), root);
  const uint8_t* r = pm.StoredData(root);
  EXPECT_EQ(r[0], 1);  // still the root
  EXPECT_EQ(r[1], 0);  // now a node
  ASSERT_EQ(LoadLE<uint16_t>(r + 14), 2);
  // Node entries: key then a 4-byte child; entry 0's key is zero.
  EXPECT_TRUE(std::all_of(r + 18, r + 23, [](uint8_t b) { return b == 0; }));
  // A node entry takes 5 + 4 = 9 bytes: entry 0 has its key at 18 and its child at 23, entry 1 its
  // key at 27 and its child at 32.
  const int32_t left = LoadLE<int32_t>(r + 23), right = LoadLE<int32_t>(r + 32);
  EXPECT_EQ(LoadLE<int32_t>(r + 27), 184);  // the right half's first key
  // The halves point at each other and have -1 at the outer ends. Keys 0 to 183 are on the left,
  // 184 to 367 on the right.
  for (auto [page, prev, next, firstKey] : {std::tuple{left, -1, right, 0}, std::tuple{right, left, -1, 184}}) {
    const uint8_t* d = pm.StoredData(page);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[1], 1);
    EXPECT_EQ(LoadLE<int32_t>(d + 2), prev);
    EXPECT_EQ(LoadLE<int32_t>(d + 6), next);
    EXPECT_EQ(d[10], 0);  // not created as a root
    EXPECT_EQ(LoadLE<uint16_t>(d + 12), 5);
    EXPECT_EQ(LoadLE<uint16_t>(d + 14), 184);
    EXPECT_EQ(LoadLE<int32_t>(d + 18), firstKey);
  }
}

// A leaf written by another writer, with extra header bytes and a RecordID
// after each pointer, is read as it is and rewritten in the engine's layout
// when it changes.
TEST(BTreePageFormat, PagesWithExtraBytesAndEntryRecordIDsAreReadAndRewritten) {
  TMemoryTreePageManager pm;
  TIntTree t(pm, 4);
  const int32_t root = t.tree.RootPageNo();
  {
    // The page stays pinned as long as this object lives, so the block has to end before
    // ApplyChanges, which fails on pinned pages.
    TABSBTreePage page = t.tree.Fetch(kSession, root);
    uint8_t* d = page.Data();
    d[btree_layout::kHasEntryRecordID] = 1;
    StoreLE<uint16_t>(d + btree_layout::kExtraSize, 3);
    StoreLE<uint16_t>(d + btree_layout::kEntryCount, 3);
    // Each foreign entry is 4 key bytes, 6 RecordID bytes and 6 more, 16 in all, after the 3 extra
    // header bytes. Entry 1 therefore starts at 18 + 3 + 16 = 37.
    for (int i = 0; i < 3; ++i) {
      uint8_t* e = d + 18 + 3 + i * (4 + 6 + 6);
      StoreLE<int32_t>(e, (i + 1) * 10);
      WriteRecordIDBytes(e + 4, Rid(5, static_cast<uint16_t>(i)));
      std::memset(e + 10, 0xEE, 6);  // not interpreted
    }
    page.MarkChanged();
  }
  pm.ApplyChanges(kSession);
  std::vector<TEntry> expected = {{10, Rid(5, 0)}, {20, Rid(5, 1)}, {30, Rid(5, 2)}};
  EXPECT_EQ(t.Scan(), expected);
  EXPECT_EQ(t.Condition(20, ctEqual, true), expected[1]);

  t.Insert(25, Rid(6, 0));
  pm.ApplyChanges(kSession);
  const uint8_t* d = pm.StoredData(root);
  EXPECT_EQ(d[btree_layout::kHasEntryRecordID], 0);
  EXPECT_EQ(LoadLE<uint16_t>(d + btree_layout::kExtraSize), 0);
  // In the engine's layout entries are 4 + 6 = 10 bytes with nothing extra in front, so 25, now
  // the third entry, starts at 18 + 20 = 38.
  EXPECT_EQ(LoadLE<int32_t>(d + 18 + 2 * 10), 25);
  expected.insert(expected.begin() + 2, {25, Rid(6, 0)});
  EXPECT_EQ(t.Scan(), expected);
  t.tree.CheckIntegrity(kSession);
}

TEST(BTreePageFormat, NodePagesWithEntryRecordIDsAreReadAndRewritten) {
  // A root node of another writer: 2 extra header bytes and 6 bytes after
  // each child pointer, over two leaves in the engine's layout.
  TMemoryTreePageManager pm;
  TIntTree t(pm, 4);
  const int32_t root = t.tree.RootPageNo();
  int32_t leaves[2];
  // The first leaf gets the keys 10 and 20, the second 50 and 60. The gap between them is used by
  // the searches for 40 below.
  for (int i = 0; i < 2; ++i) {
    TABSBTreePage leaf(pm.PinNewPage(kSession, ptTableIndex), kRecordIDSize);
    leaf.InitEmpty(true, 4);
    for (int j = 0; j < 2; ++j) {
      uint8_t datum[6];
      WriteRecordIDBytes(datum, Rid(i, static_cast<uint16_t>(j)));
      leaf.Controller().InsertLeafEntry(leaf, j, TIntKey(i * 40 + 10 + j * 10).data(), datum);
    }
    leaves[i] = leaf.PageNo();
  }
  {
    // The new leaves do not know each other yet. Scans step along these links, and the integrity
    // check compares them with the order of the children.
    TABSBTreePage a = t.tree.Fetch(kSession, leaves[0]), b = t.tree.Fetch(kSession, leaves[1]);
    a.SetNextPageNo(leaves[1]);
    b.SetPrevPageNo(leaves[0]);
    // The empty root leaf is turned into a node in place, by writing its header fields and entries
    // straight into the buffer.
    TABSBTreePage node = t.tree.Fetch(kSession, root);
    uint8_t* d = node.Data();
    d[btree_layout::kIsLeaf] = 0;
    d[btree_layout::kHasEntryRecordID] = 1;
    StoreLE<uint16_t>(d + btree_layout::kExtraSize, 2);
    StoreLE<uint16_t>(d + btree_layout::kEntryCount, 2);
    // Entries are 4 key bytes, 4 child bytes and 6 more, so the second one starts 14 bytes after
    // the first. Entry 0 gets only its child, as its key stays zero; entry 1's key 50 is the first
    // key of the second leaf.
    uint8_t* e = d + 18 + 2;
    StoreLE<int32_t>(e + 4, leaves[0]);
    StoreLE<int32_t>(e + 14, 50);
    StoreLE<int32_t>(e + 14 + 4, leaves[1]);
    node.MarkChanged();
  }
  const std::vector<TEntry> all = {{10, Rid(0, 0)}, {20, Rid(0, 1)}, {50, Rid(1, 0)}, {60, Rid(1, 1)}};
  EXPECT_EQ(t.Scan(), all);
  // The separator 50 places 40 in the first leaf, but the first greater entry is in the second
  // leaf, so the forward search has to cross the leaf border. The backward one ends on 20, in the
  // first leaf.
  EXPECT_EQ(t.Condition(40, ctGreater, true), all[2]);
  EXPECT_EQ(t.Condition(40, ctLess, false), all[1]);
  t.tree.CheckIntegrity(kSession);

  // The first leaf merges into the second: the root is left with one child,
  // whose content moves up into it.
  ASSERT_TRUE(t.Remove(10, Rid(0, 0)));
  ASSERT_TRUE(t.Remove(20, Rid(0, 1)));
  EXPECT_EQ(t.Scan(), (std::vector<TEntry>{all[2], all[3]}));
  pm.ApplyChanges(kSession);
  const uint8_t* d = pm.StoredData(root);
  EXPECT_EQ(d[btree_layout::kIsRoot], 1);
  EXPECT_EQ(d[btree_layout::kIsLeaf], 1);
  EXPECT_EQ(d[btree_layout::kHasEntryRecordID], 0);
  EXPECT_EQ(LoadLE<uint16_t>(d + btree_layout::kExtraSize), 0);
  // Both leaf pages were given back: one by the merge, the other when its content moved up into
  // the root.
  EXPECT_EQ(pm.inUse, std::set<int32_t>{root});
  t.tree.CheckIntegrity(kSession);
}

// --- randomized changes against a model ------------------------------------------

struct TModelCase {
  // Becomes the last part of the test's name, so it may hold only letters, digits and underscores
  // and must differ from the other cases.
  const char* name;
  uint16_t pageSize;
  uint16_t headerSize;
  // Sets how many entries fit on a page, and with that the depth of the tree: a leaf entry is the
  // key plus 6 bytes, a node entry the key plus 4.
  uint16_t keySize;
  bool tens;         // node pages see only tens: ties settled below
  int32_t keyRange;  // keys in [-keyRange, keyRange]: small ranges give long runs of equal keys
};

class BTreeModelTest : public ::testing::TestWithParam<TModelCase> {};

// Applies the same random changes to the tree and to a std::set, then compares full scans in both
// directions. The set orders its pairs by key and then by RecordID, which is the order the tree
// has to keep.
TEST_P(BTreeModelTest, RandomInsertsAndDeletesKeepOrderCountsAndNumbers) {
  const TModelCase& c = GetParam();
  TMemoryTreePageManager pm(c.pageSize, c.headerSize);
  TIntTree t(pm, c.keySize, c.tens);
  const int32_t root = t.tree.RootPageNo();
  std::set<TEntry> model;
  // The fixed seed makes a failing run repeatable with the same standard library.
  std::mt19937 random(1234);
  // Page numbers start below zero and slots cover the whole 16-bit range, so a RecordID comparison
  // with the wrong signedness would show up as a wrong order.
  auto randomEntry = [&] {
    int32_t key = std::uniform_int_distribution<int32_t>(-c.keyRange, c.keyRange)(random);
    TABSRecordID id{std::uniform_int_distribution<int32_t>(-3, 400)(random),
                    static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(random))};
    return TEntry{key, id};
  };
  auto check = [&] {
    std::vector<TEntry> expected(model.begin(), model.end());
    ASSERT_EQ(t.Scan(), expected);
    std::reverse(expected.begin(), expected.end());
    ASSERT_EQ(t.Scan(false), expected);
    EXPECT_EQ(t.tree.EntryCount(kSession), static_cast<int64_t>(model.size()));
    ASSERT_NO_THROW(t.tree.CheckIntegrity(kSession));
    // Record numbers both ways: the path of an entry gives its rank.
    int64_t rank = 1;
    // Ranks count from 1. Only ranks 1, 38, 75 and so on are looked up, which keeps the check
    // quick on large trees.
    for (auto it = model.begin(); it != model.end(); ++it, ++rank) {
      if (rank % 37 != 1) continue;
      TIntKey k(it->first, c.keySize);
      TABSKeyPath path;
      ASSERT_TRUE(t.tree.FindEntry(kSession, TABSSearchKey{k.data(), &it->second, nullptr}, path));
      EXPECT_EQ(t.tree.OrdinalOfPath(kSession, path), rank);
    }
    ExpectNoPins(pm, kSession);
  };

  // A round adds up to 1500 entries and removes 1100, so about 400 stay each time and the tree
  // goes through splits and merges at growing sizes.
  for (int round = 0; round < 6; ++round) {
    // Grow, then shrink by a little less, so the tree grows over the rounds.
    for (int i = 0; i < 1500; ++i) {
      TEntry e = randomEntry();
      // A pair the model already holds is skipped, so the tree is never given the same key and
      // RecordID twice.
      if (!model.insert(e).second) continue;
      t.Insert(e.first, e.second);
    }
    check();
    // The emptiness test also protects the size() - 1 below, which would wrap around for an empty
    // model.
    for (int i = 0; i < 1100 && !model.empty(); ++i) {
      auto it = model.begin();
      std::advance(it, std::uniform_int_distribution<size_t>(0, model.size() - 1)(random));
      ASSERT_TRUE(t.Remove(it->first, it->second));
      model.erase(it);
    }
    // Removing an entry that is not there must return false and change nothing, which the check
    // that follows confirms. The random pair may happen to exist, hence the test against the
    // model.
    TEntry absent = randomEntry();
    if (!model.count(absent)) {
      EXPECT_FALSE(t.Remove(absent.first, absent.second));
    }
    check();
  }

  // Deleting every entry leaves one empty leaf root, in the same page, and
  // frees every other page.
  std::vector<TEntry> rest(model.begin(), model.end());
  // In random order, pages run low all over the tree and not just at one edge, so merges with
  // either neighbour get their turn.
  std::shuffle(rest.begin(), rest.end(), random);
  for (const TEntry& e : rest) ASSERT_TRUE(t.Remove(e.first, e.second));
  pm.ApplyChanges(kSession);
  EXPECT_EQ(t.tree.RootPageNo(), root);
  EXPECT_EQ(pm.inUse, std::set<int32_t>{root});
  const uint8_t* d = pm.StoredData(root);
  EXPECT_EQ(d[0], 1);
  EXPECT_EQ(d[1], 1);
  EXPECT_EQ(LoadLE<uint16_t>(d + 14), 0);
  EXPECT_TRUE(t.Scan().empty());
}

// With 4056 data bytes, a leaf holds 403 entries for 4-byte keys but only 13 for 300-byte keys.
// Keys from -40 to 40 are just 81 values, so runs of equal keys cross leaf borders. The last case
// has no page header, so its data area is the whole 1024 bytes.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BTreeModelTest,
    ::testing::Values(TModelCase{"wide_pages", 4096, 40, 4, false, 1000000},
                      TModelCase{"deep_tree", 4096, 40, 300, false, 1000000},
                      TModelCase{"long_runs_of_equal_keys", 4096, 40, 200, false, 40},
                      TModelCase{"ties_in_nodes", 4096, 40, 250, true, 300},
                      TModelCase{"pages_without_header", 1024, 0, 60, true, 5000}),
    [](const auto& info) { return std::string(info.param.name); });

// --- condition searches ------------------------------------------------------------

class BTreeConditionTest : public ::testing::TestWithParam<bool> {};

// Compares FindCondition with a plain walk over a sorted model for 127 search keys, five
// comparisons and both directions.
TEST_P(BTreeConditionTest, EveryComparisonFindsTheFirstEntryInTheScanDirection) {
  // Small leaves and long runs of equal keys, so that equal keys span
  // several leaves and several nodes.
  TMemoryTreePageManager pm;
  // Entries of 406 bytes go 9 to a leaf. 2500 entries over 61 keys are about 41 per key, so one
  // key fills several leaves.
  TIntTree t(pm, 400, GetParam());
  std::set<TEntry> model;
  std::mt19937 random(99);
  for (int i = 0; i < 2500; ++i) {
    // Only even keys from 0 to 120 are stored. The searches from -2 to 124 therefore also hit the
    // gaps between keys and both sides outside the range. The slot i makes each pair unique.
    TEntry e{std::uniform_int_distribution<int32_t>(0, 60)(random) * 2,
             Rid(std::uniform_int_distribution<int32_t>(0, 1000)(random), static_cast<uint16_t>(i))};
    if (model.insert(e).second) t.Insert(e.first, e.second);
  }
  ASSERT_NO_THROW(t.tree.CheckIntegrity(kSession));
  auto satisfies = [](int32_t entry, TABSComparisonType cmp, int32_t key) {
    switch (cmp) {
      case ctEqual: return entry == key;
      case ctLess: return entry < key;
      case ctGreater: return entry > key;
      case ctLessOrEqual: return entry <= key;
      case ctGreaterOrEqual: return entry >= key;
    }
    return false;
  };
  for (int32_t key = -2; key <= 124; ++key) {
    for (TABSComparisonType cmp : {ctEqual, ctLess, ctGreater, ctLessOrEqual, ctGreaterOrEqual}) {
      for (bool forward : {true, false}) {
        std::optional<TEntry> expected;
        // The model is sorted, so the first match in the walk's direction is the right answer. It
        // stays empty when nothing matches, as for keys less than -2, and FindCondition must then
        // report no entry.
        if (forward) {
          for (auto it = model.begin(); it != model.end() && !expected; ++it)
            if (satisfies(it->first, cmp, key)) expected = *it;
        } else {
          for (auto it = model.rbegin(); it != model.rend() && !expected; ++it)
            if (satisfies(it->first, cmp, key)) expected = *it;
        }
        ASSERT_EQ(t.Condition(key, cmp, forward), expected)
            << "key " << key << " comparison " << int(cmp) << (forward ? " forward" : " backward");
      }
    }
  }
  ExpectNoPins(pm, kSession);
}

// With true, node pages compare keys by tens: 42 and 48 tie there, and only the leaves can tell
// them apart. The search must then not trust a node to have found the exact place.
INSTANTIATE_TEST_SUITE_P(NodeOrder, BTreeConditionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ties_in_nodes" : "exact_nodes"; });

TEST(BTreeTree, EqualKeysStayInRecordIDOrderAndDeleteExactlyTheirEntry) {
  TMemoryTreePageManager pm;
  TIntTree t(pm, 300);
  std::vector<TABSRecordID> ids;
  // Pages 40 down to -2 with three slots each give 129 entries of key 5, about ten leaves' worth,
  // inserted in an order that is not the sorted one.
  for (int32_t page = 40; page >= -2; --page)
    for (uint16_t slot : {uint16_t{65535}, uint16_t{0}, uint16_t{7}}) ids.push_back(Rid(page, slot));
  for (const TABSRecordID& id : ids) t.Insert(5, id);
  // The neighbours have RecordIDs that would sort on the wrong side of the run, so the scan shows
  // that the key counts before the RecordID.
  t.Insert(4, Rid(99, 0));
  t.Insert(6, Rid(-99, 0));
  std::sort(ids.begin(), ids.end());
  std::vector<TEntry> expected = {{4, Rid(99, 0)}};
  for (const TABSRecordID& id : ids) expected.push_back({5, id});
  expected.push_back({6, Rid(-99, 0)});
  EXPECT_EQ(t.Scan(), expected);

  ASSERT_TRUE(t.Remove(5, Rid(17, 7)));
  // A second removal finds nothing. In the next line the key 4 exists, but with another RecordID,
  // so its entry must stay.
  EXPECT_FALSE(t.Remove(5, Rid(17, 7)));
  EXPECT_FALSE(t.Remove(4, Rid(17, 0)));
  expected.erase(std::find(expected.begin(), expected.end(), TEntry{5, Rid(17, 7)}));
  EXPECT_EQ(t.Scan(), expected);
  EXPECT_EQ(t.Condition(5, ctEqual, true), (TEntry{5, Rid(-2, 0)}));
  EXPECT_EQ(t.Condition(5, ctEqual, false), (TEntry{5, Rid(40, 65535)}));
  t.tree.CheckIntegrity(kSession);
  ExpectNoPins(pm, kSession);
}

TEST(BTreeTree, APageEmptiedBetweenFullNeighboursLeavesTheTree) {
  // 300-byte keys: 13 entries to a leaf; ascending inserts leave leaves of 7.
  TMemoryTreePageManager pm;
  TIntTree t(pm, 300);
  // The 14th entry splits a leaf 7 to 7, and ascending keys then fill only the last one. This
  // leaves 0 to 600, 700 to 1300, 1400 to 2000 and 2100 to 2700.
  for (int32_t i = 0; i < 28; ++i) t.Insert(i * 100, Rid(i, 0));
  for (int32_t i = 1; i <= 6; ++i) {
    t.Insert(i, Rid(100 + i, 0));         // the first leaf becomes full
    t.Insert(1400 + i, Rid(200 + i, 0));  // and so does the third
  }
  TABSKeyPath path;
  ASSERT_TRUE(t.tree.Seek(kSession, TABSSearchKey{TIntKey(700, 300).data()}, TABSBTree::TBound::Lower, path));
  const int32_t middle = path.Leaf().PageNo;
  pm.ApplyChanges(kSession);
  ASSERT_TRUE(pm.inUse.count(middle));
  // Too big to merge with either neighbour, the middle leaf empties and goes.
  for (int32_t i = 7; i <= 13; ++i) ASSERT_TRUE(t.Remove(i * 100, Rid(i, 0)));
  t.tree.CheckIntegrity(kSession);
  pm.ApplyChanges(kSession);
  EXPECT_FALSE(pm.inUse.count(middle));
  std::vector<TEntry> scan = t.Scan();
  EXPECT_EQ(scan.size(), 28u + 12u - 7u);
  EXPECT_TRUE(std::is_sorted(scan.begin(), scan.end()));
  // No key from 1000 to 1399 is left, so the search has to pass over the place of the freed leaf
  // and find 1400 in the next one.
  EXPECT_EQ(t.Condition(1000, ctGreaterOrEqual, true), (TEntry{1400, Rid(14, 0)}));
}

// --- freeing ------------------------------------------------------------------

TEST(BTreeTree, FreeingGivesBackEveryPageOrAllButTheRoot) {
  TMemoryTreePageManager pm;
  TIntTree t(pm, 300);
  const int32_t root = t.tree.RootPageNo();
  for (int32_t i = 0; i < 500; ++i) t.Insert(i, Rid(i, 0));
  pm.ApplyChanges(kSession);
  ASSERT_GT(pm.inUse.size(), 40u);

  // With true the root page stays as an empty leaf that can be filled again, as the inserts
  // further down do. With false the root goes too and the tree has no root page number any more.
  t.tree.FreePages(kSession, true);
  pm.ApplyChanges(kSession);
  EXPECT_EQ(pm.inUse, std::set<int32_t>{root});
  // The same header as that of a new root. The key size 300 is stored as 44, 1, since 44 + 256 =
  // 300.
  const uint8_t expectedRoot[18] = {1, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 44, 1, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(pm.StoredData(root), expectedRoot, 18));
  EXPECT_TRUE(t.Scan().empty());

  for (int32_t i = 0; i < 500; ++i) t.Insert(i, Rid(i, 0));
  t.tree.FreePages(kSession, false);
  pm.ApplyChanges(kSession);
  EXPECT_TRUE(pm.inUse.empty());
  EXPECT_EQ(t.tree.RootPageNo(), kNoPage);
}

// A tree left damaged (a node naming a page that is no page of the tree, a
// root that is no index page at all) can still be emptied for repair: what
// reads as the tree is freed, the rest is left alone, and the root is an
// empty leaf that takes keys again.
TEST(BTreeTree, SalvagingEmptiesADamagedTree) {
  TMemoryTreePageManager pm;
  TIntTree t(pm, 300);
  const int32_t root = t.tree.RootPageNo();
  for (int32_t i = 0; i < 500; ++i) t.Insert(i, Rid(i, 0));
  pm.ApplyChanges(kSession);
  int32_t damaged = kNoPage;
  {
    TABSBTreePage top = t.tree.Fetch(kSession, root);
    ASSERT_FALSE(top.IsLeaf());
    TABSBTreePage child = t.tree.Fetch(kSession, top.ChildPageNo(1));
    damaged = child.PageNo();
    child.SetKeySize(5);  // no longer a page of this tree
    child.MarkChanged();
  }
  pm.ApplyChanges(kSession);
  // The key size 5 does not match the tree's 300, so the normal way of freeing stops with an
  // error.
  EXPECT_ABS_ERROR(t.tree.FreePages(kSession, true), 20194);
  // Drops whatever FreePages had done before it raised, so that salvaging starts from the damaged
  // tree as it was applied.
  pm.DiscardChanges(kSession);

  t.tree.SalvageEmpty(kSession);
  pm.ApplyChanges(kSession);
  // The root keeps its page. The limit of 10 pages leaves room for the root, the damaged page and
  // the leaves below it, out of the many pages that 500 entries needed.
  EXPECT_TRUE(pm.inUse.count(root));
  EXPECT_TRUE(pm.inUse.count(damaged)) << "a page that is not the tree's is not freed";
  EXPECT_LT(pm.inUse.size(), 10u) << "the readable pages are freed";
  EXPECT_TRUE(t.Scan().empty());

  {
    // Now the root itself is damaged: its page type says table records, so nothing below it can be
    // read as a tree. The pin has to end before ApplyChanges.
    TABSPagePin pin = pm.PinPage(kSession, root, true);
    pin->SetPageType(ptTableRecord);
    pin.SetDirty();
  }
  pm.ApplyChanges(kSession);
  t.tree.SalvageEmpty(kSession);
  pm.ApplyChanges(kSession);
  for (int32_t i = 0; i < 50; ++i) t.Insert(i, Rid(i, 0));
  EXPECT_EQ(t.Scan().size(), 50u);
  EXPECT_NO_THROW(t.tree.CheckIntegrity(kSession));
}

// --- positions ------------------------------------------------------------------

TEST(BTreeKeyPath, PathsCompareByEntryIndexesOfTheSameTree) {
  TABSKeyPath a, b;
  // Push takes the page number, the entry index in that page and the page's entry count, from the
  // root down. Both paths take entry 1 of page 3 and part only in page 8.
  a.Push(3, 1, 5);
  a.Push(8, 4, 9);
  b.Push(3, 1, 5);
  b.Push(8, 6, 9);
  EXPECT_EQ(a.Compare(b), -1);
  EXPECT_EQ(b.Compare(a), 1);
  EXPECT_EQ(a.Compare(a), 0);
  // The root entries 1 and 2 already decide the order, so it does not matter that the pages below
  // differ.
  TABSKeyPath c;
  c.Push(3, 2, 5);
  c.Push(11, 0, 9);
  EXPECT_EQ(a.Compare(c), -1);  // parted at the root already
  TABSKeyPath shallow;
  shallow.Push(3, 1, 5);
  EXPECT_ABS_ERROR(a.Compare(shallow), 20051);
  // The same entry of the same root must lead to the same child. Page 9 where the other path has
  // page 8 means that the paths are not from the same state of one tree.
  TABSKeyPath otherPage;
  otherPage.Push(3, 1, 5);
  otherPage.Push(9, 4, 9);
  EXPECT_ABS_ERROR(a.Compare(otherPage), 20052);

  TABSKeyPath full;
  for (int i = 0; i < TABSKeyPath::kMaxDepth; ++i) full.Push(i, 0, 1);
  EXPECT_ABS_ERROR(full.Push(99, 0, 1), 20026);
}

TEST(BTreeKeyPath, ATreeDeeperThanThirtyTwoLevelsIsRefused) {
  // A chain of 33 node pages above one leaf.
  TMemoryTreePageManager pm;
  TIntTree t(pm, 4);
  int32_t child;
  {
    TABSBTreePage leaf(pm.PinNewPage(kSession, ptTableIndex), kRecordIDSize);
    leaf.InitEmpty(true, 4);
    uint8_t datum[6] = {};
    leaf.Controller().InsertLeafEntry(leaf, 0, TIntKey(1).data(), datum);
    child = leaf.PageNo();
  }
  // Builds the chain from the bottom up, each node having the page made before it as its only
  // child. With the root on top, that is 33 nodes and a leaf, 34 levels.
  for (int level = 0; level < 32; ++level) {
    TABSBTreePage node(pm.PinNewPage(kSession, ptTableIndex), kRecordIDSize);
    node.InitEmpty(false, 4);
    node.Controller().InsertNodeEntry(node, 0, TIntKey(0).data(), child);
    child = node.PageNo();
  }
  {
    TABSBTreePage root = t.tree.Fetch(kSession, t.tree.RootPageNo());
    // The root starts as a leaf and must become a node first, because the controller of a leaf
    // refuses node entries.
    root.SetIsLeaf(false);
    root.Controller().InsertNodeEntry(root, 0, TIntKey(0).data(), child);
  }
  TABSKeyPath path;
  EXPECT_ABS_ERROR(t.tree.First(kSession, path), 20026);
  EXPECT_ABS_ERROR(t.Insert(2, Rid(1, 1)), 20026);
  ExpectNoPins(pm, kSession);
}

// --- errors ------------------------------------------------------------------

TEST(BTreeTree, ControllersRefuseOperationsOfTheOtherKindOfPage) {
  TMemoryTreePageManager pm;
  TIntTree t(pm, 4);
  // A leaf holds 403 of these 10-byte entries, so 600 are enough to make the root a node with
  // leaves below it.
  for (int32_t i = 0; i < 600; ++i) t.Insert(i, Rid(i, 0));
  TABSBTreePage root = t.tree.Fetch(kSession, t.tree.RootPageNo());
  ASSERT_FALSE(root.IsLeaf());
  uint8_t datum[6] = {};
  EXPECT_ABS_ERROR(root.Controller().InsertLeafEntry(root, 0, TIntKey(1).data(), datum), 20020);
  EXPECT_ABS_ERROR(root.Controller().SetLeafDatum(root, 0, datum), 20024);
  TABSBTreePage leaf = t.tree.Fetch(kSession, root.ChildPageNo(0));
  EXPECT_ABS_ERROR(leaf.Controller().InsertNodeEntry(leaf, 0, TIntKey(1).data(), 5), 20023);

  TABSBTreePage empty(pm.PinNewPage(kSession, ptTableIndex), kRecordIDSize);
  empty.InitEmpty(true, 4);
  EXPECT_ABS_ERROR(empty.RemoveEntry(0), 20025);
}

TEST(BTreeTree, StepsThatDisagreeWithTheLeafLinksAreRefused) {
  TMemoryTreePageManager pm;
  TIntTree t(pm, 300);
  for (int32_t i = 0; i < 40; ++i) t.Insert(i, Rid(i, 0));
  TABSKeyPath path;
  ASSERT_TRUE(t.tree.First(kSession, path));
  const int32_t firstLeaf = path.Leaf().PageNo;
  const int32_t count = path.Leaf().EntryCount;
  {
    TABSBTreePage leaf = t.tree.Fetch(kSession, firstLeaf);
    // The root still lists a second child while the first leaf now says that nothing follows. Next
    // has to notice this and raise the code it was given, not report the end of the tree.
    leaf.SetNextPageNo(kNoPage);
    leaf.MarkChanged();
  }
  // Puts the path on the last entry of the leaf, so that the next step has to leave the page.
  path.Leaf().EntryNo = count - 1;
  EXPECT_ABS_ERROR(t.tree.Next(kSession, path, 20070), 20070);
  int32_t secondLeaf;
  {
    TABSBTreePage root = t.tree.Fetch(kSession, t.tree.RootPageNo());
    secondLeaf = root.ChildPageNo(1);
    TABSBTreePage leaf = t.tree.Fetch(kSession, firstLeaf);
    // Mends the link so that the second half of the test has only the damaged previous link to
    // find.
    leaf.SetNextPageNo(secondLeaf);
  }

  TABSKeyPath second;
  // The keys run from 0 without gaps, so the number of entries in the first leaf is also the first
  // key of the second leaf.
  ASSERT_TRUE(t.tree.Seek(kSession, TABSSearchKey{TIntKey(count, 300).data()}, TABSBTree::TBound::Lower, second));
  ASSERT_EQ(second.Leaf().EntryNo, 0);
  ASSERT_EQ(second.Leaf().PageNo, secondLeaf);
  {
    TABSBTreePage leaf = t.tree.Fetch(kSession, second.Leaf().PageNo);
    leaf.SetPrevPageNo(12345);
    leaf.MarkChanged();
  }
  EXPECT_ABS_ERROR(t.tree.Prior(kSession, second, 20071), 20071);
  ExpectNoPins(pm, kSession);
}

TEST(BTreeTree, PathsPastTheEntriesOfTheirLeafAreRefused) {
  TMemoryTreePageManager pm;
  TIntTree t(pm, 4);
  t.Insert(1, Rid(1, 1));
  TABSKeyPath path;
  ASSERT_TRUE(t.tree.First(kSession, path));
  // The leaf has one entry, index 0, so index 1 is just past the end. Reading, writing and
  // removing must all refuse it, and so must removal with an empty path.
  path.Leaf().EntryNo = 1;
  EXPECT_ABS_ERROR(t.At(path), 20101);
  uint8_t datum[6] = {};
  EXPECT_ABS_ERROR(t.tree.WriteDatum(kSession, path, datum), 20101);
  EXPECT_ABS_ERROR(t.tree.RemoveAt(kSession, path), 20101);
  EXPECT_ABS_ERROR(t.tree.RemoveAt(kSession, TABSKeyPath()), 20101);
  ExpectNoPins(pm, kSession);
}

// --- integrity ------------------------------------------------------------------

// Damage done to a tree of the keys 0, 10, 20, ... (3 levels).
struct TDamageCase {
  const char* name;
  // The error code that CheckIntegrity has to raise for this damage.
  int32_t code;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*damage)(TABSBTree& tree);
};

// The pages of the tree: [level][i], in level order.
std::vector<std::vector<int32_t>> Levels(TABSBTree& tree) {
  // Collects the children of one level to get the next, and stops at the first leaf it meets. This
  // relies on all leaves being at the same depth.
  std::vector<std::vector<int32_t>> levels{{tree.RootPageNo()}};
  for (;;) {
    std::vector<int32_t> below;
    for (int32_t pageNo : levels.back()) {
      TABSBTreePage page = tree.Fetch(kSession, pageNo);
      if (page.IsLeaf()) return levels;
      for (int32_t i = 0; i < page.EntryCount(); ++i) below.push_back(page.ChildPageNo(i));
    }
    levels.push_back(below);
  }
}

// Overwrites the integer in place without moving the entry, which is how the cases below break the
// order. The rest of the key stays as it was.
void SetKey(TABSBTree& tree, int32_t pageNo, int32_t entry, int32_t value) {
  TABSBTreePage page = tree.Fetch(kSession, pageNo);
  StoreLE<int32_t>(page.KeyAt(entry), value);
  page.MarkChanged();
}

int32_t KeyOf(TABSBTree& tree, int32_t pageNo, int32_t entry) {
  // The fetched page is a temporary that lives until the end of the statement, so the key is read
  // while the page is still held.
  return LoadLE<int32_t>(tree.Fetch(kSession, pageNo).KeyAt(entry));
}

const TDamageCase kDamage[] = {
    {"leaf_order", 20028,
     [](TABSBTree& tree) {
       // Ascending inserts leave 7 entries to a leaf, so the second leaf starts with 70, 80. Its
       // second key becomes 69.
       int32_t leaf = Levels(tree).back()[1];
       SetKey(tree, leaf, 1, KeyOf(tree, leaf, 0) - 1);
     }},
    {"separator_order", 20029,
     [](TABSBTree& tree) {
       // The separators run 0, 70, 140 and so on. The third becomes 69, below the second.
       int32_t node = Levels(tree)[1][0];
       SetKey(tree, node, 2, KeyOf(tree, node, 1) - 1);
     }},
    {"separator_above_first_key", 20030,
     [](TABSBTree& tree) {
       // The separator 70 becomes 71 and is still below the next one, 140, but its leaf starts
       // with 70.
       int32_t node = Levels(tree)[1][0];
       SetKey(tree, node, 1, KeyOf(tree, node, 1) + 1);
     }},
    {"separator_below_last_key", 20031,
     [](TABSBTree& tree) {
       // The separator 140 becomes 125. That is still above 70, so the separators stay in order,
       // but the leaf before it ends with 130.
       int32_t node = Levels(tree)[1][0];
       SetKey(tree, node, 2, KeyOf(tree, node, 2) - 15);
     }},
    {"page_reached_twice", 20032,
     [](TABSBTree& tree) {
       // Entries 1 and 2 now name the same child, so a walk from the root comes to that leaf
       // twice.
       TABSBTreePage node = tree.Fetch(kSession, Levels(tree)[1][0]);
       StoreLE<int32_t>(node.PointerAt(2), node.ChildPageNo(1));
       node.MarkChanged();
     }},
    {"previous_link", 20033,
     [](TABSBTree& tree) {
       TABSBTreePage leaf = tree.Fetch(kSession, Levels(tree).back()[3]);
       leaf.SetPrevPageNo(leaf.PageNo());
       leaf.MarkChanged();
     }},
    {"next_link", 20034,
     [](TABSBTree& tree) {
       TABSBTreePage leaf = tree.Fetch(kSession, Levels(tree).back()[3]);
       leaf.SetNextPageNo(leaf.PageNo());
       leaf.MarkChanged();
     }},
    {"last_page_links_on", 20034,
     [](TABSBTree& tree) {
       // The last leaf must have no successor. Here it points back to the first one, which would
       // turn the chain into a ring.
       TABSBTreePage leaf = tree.Fetch(kSession, Levels(tree).back().back());
       leaf.SetNextPageNo(Levels(tree).back()[0]);
       leaf.MarkChanged();
     }},
    {"key_size", 20194,
     [](TABSBTree& tree) {
       TABSBTreePage leaf = tree.Fetch(kSession, Levels(tree).back()[2]);
       leaf.SetKeySize(5);
       leaf.MarkChanged();
     }},
    {"entries_beyond_the_page", 20194,
     [](TABSBTree& tree) {
       // 60000 entries of 306 bytes are far more than a page holds, so the count must be refused
       // before entries are read by it.
       TABSBTreePage leaf = tree.Fetch(kSession, Levels(tree).back()[2]);
       leaf.SetEntryCount(60000);
       leaf.MarkChanged();
     }},
};

class BTreeIntegrityTest : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(BTreeIntegrityTest, TheCheckNamesTheDamage) {
  TMemoryTreePageManager pm;
  TIntTree t(pm, 300);
  for (int32_t i = 0; i < 400; ++i) t.Insert(i * 10, Rid(i, 0));
  // The damage functions pick pages by level and index, so they depend on a node level between the
  // root and the leaves.
  ASSERT_EQ(Levels(t.tree).size(), 3u);
  ASSERT_NO_THROW(t.tree.CheckIntegrity(kSession));
  GetParam().damage(t.tree);
  EXPECT_ABS_ERROR(t.tree.CheckIntegrity(kSession), GetParam().code);
  ExpectNoPins(pm, kSession);
}

INSTANTIATE_TEST_SUITE_P(Damage, BTreeIntegrityTest, ::testing::ValuesIn(kDamage),
                         [](const auto& info) { return std::string(info.param.name); });

// --- over the database file ------------------------------------------------------------

TEST(BTreeTree, ATreeInTheDatabaseFileSurvivesReopening) {
  TTempDir dir;
  const std::string name = dir.File("db.abs");
  TABSDiskDatabaseData(name).CreateDatabase({});
  std::vector<TEntry> expected;
  int32_t root;
  {
    // The block closes the database before it is opened a second time, so the tree is then read
    // from the file.
    TABSDiskDatabaseData db(name);
    TABSDatabaseOpenOptions options;
    bool repair = false;
    db.OpenDatabase(options, repair);
    TIntTree t(PageManagerOf(db), 300);
    root = t.tree.RootPageNo();
    // Each key from 0 to 49 is inserted six times, told apart by the page number i.
    for (int32_t i = 0; i < 300; ++i) {
      t.Insert(i % 50, Rid(i, 1));
      expected.push_back({i % 50, Rid(i, 1)});
    }
    for (int32_t i = 0; i < 300; i += 3) ASSERT_TRUE(t.Remove(i % 50, Rid(i, 1)));
    // Page numbers equal i, so this drops the same 100 entries from the list that were removed
    // from the tree.
    std::erase_if(expected, [](const TEntry& e) { return e.second.PageNo % 3 == 0; });
    PageManagerOf(db).ApplyChanges(kSession);
  }
  std::sort(expected.begin(), expected.end());
  TABSDiskDatabaseData db(name);
  TABSDatabaseOpenOptions options;
  bool repair = false;
  db.OpenDatabase(options, repair);
  TIntKeyRef key(300);
  TABSBTree tree(PageManagerOf(db), key, kRecordIDSize, true);
  // The tree is attached to its existing root instead of creating one. The caller has to remember
  // this number, and it is still valid after all the splits because the root keeps its page.
  tree.SetRootPageNo(root);
  tree.CheckIntegrity(kSession);
  std::vector<TEntry> found;
  TABSKeyPath path;
  for (bool ok = tree.First(kSession, path); ok; ok = tree.Next(kSession, path, 20068)) {
    uint8_t k[300], datum[6];
    tree.ReadEntry(kSession, path, k, datum);
    found.push_back({LoadLE<int32_t>(k), ReadRecordIDBytes(datum)});
  }
  EXPECT_EQ(found, expected);
  EXPECT_NO_THROW(PageManagerOf(db).ApplyChanges(kSession));
}

}  // namespace
