/*
 * Allocates the PPMd model's 12-byte units inside one block. Reset puts a text area at the bottom
 * and a units area on top; the untouched gap between loUnit and hiUnit is handed out first, and
 * freed blocks go onto per-size lists. AllocUnitsRare splits larger free blocks, merges adjacent
 * free blocks once glueCount runs out, and finally takes units just above the text. ExpandTextArea
 * and MoveUnitsUp give units back to the text area.
 */
#include "archive/codecs/ppmd_memory.h"

#include <cstring>

namespace codecs {
namespace {

// Marks a free block; gluing and ExpandTextArea treat any other stamp as a block in use, which
// ends their scans.
constexpr uint32_t kEmptyNode = 0xFFFFFFFFu;
// The text area starts this far into the block so that no reference into
// it is 0 (null).
constexpr uint32_t kTextOffset = 4;

}  // namespace

PpmdMemory::PpmdMemory(uint32_t size, DecoderMemoryPool& pool)
    : base_(pool.Take(size_t{size} + kTextOffset + kUnitSize + kReadSlack)), size_(size) {
  unsigned k = 0;
  // Sizes grow by 1 unit for indexes 0-3, 2 for 4-7, 3 for 8-11 and 4 from 12 on, giving 1..4,
  // 6..12, 15..24 and 28..128. unitsToIndex_ maps each count to the smallest size that holds it,
  // so 5 units get index 4 (6 units).
  for (unsigned i = 0; i < kNumIndexes; i++) {
    unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
    for (; step != 0; step--) unitsToIndex_[k++] = static_cast<uint8_t>(i);
    indexToUnits_[i] = static_cast<uint8_t>(k);
  }
}

void PpmdMemory::Reset() {
  std::memset(freeList_, 0, sizeof freeList_);
  std::memset(stamps_, 0, sizeof stamps_);
  textStart = text = base_ + kTextOffset;
  hiUnit = text + size_;
  // The units area is size/8/kUnitSize*7 whole units at the top: 76454 units for a 1 MB model. Gap
  // plus text room then equal size_, so UsedMemory starts at zero.
  loUnit = unitsStart = hiUnit - size_ / 8 / kUnitSize * 7 * kUnitSize;
  glueCount = 0;
}

void PpmdMemory::CopyUnits(void* dest, const void* src, unsigned nu) {
  std::memmove(dest, src, static_cast<size_t>(nu) * kUnitSize);
}

void PpmdMemory::InsertNode(void* p, unsigned index) {
  PpmdNode* node = static_cast<PpmdNode*>(p);
  node->stamp = kEmptyNode;
  node->next = freeList_[index];
  node->nu = IndexToUnits(index);
  freeList_[index] = Ref(p);
  // stamps_ counts the blocks on each free list; UsedMemory multiplies these counts by the block
  // sizes.
  stamps_[index]++;
}

void* PpmdMemory::RemoveNode(unsigned index) {
  PpmdNode* node = At<PpmdNode>(freeList_[index]);
  freeList_[index] = node->next;
  stamps_[index]--;
  return node;
}

void PpmdMemory::SplitBlock(void* p, unsigned oldIndex, unsigned newIndex) {
  unsigned nu = IndexToUnits(oldIndex) - IndexToUnits(newIndex);
  uint8_t* rest = static_cast<uint8_t*>(p) + IndexToUnits(newIndex) * kUnitSize;
  // A remainder with no exact size becomes the next smaller size plus a tail of at most 3 units.
  // For example, 6 units cut to 1 leave 5, stored as 4 plus 1.
  unsigned i = UnitsToIndex(nu);
  if (IndexToUnits(i) != nu) {
    unsigned k = IndexToUnits(--i);
    InsertNode(rest + k * kUnitSize, nu - k - 1);
  }
  InsertNode(rest, i);
}

void PpmdMemory::GlueFreeBlocks() {
  uint32_t head = 0;
  uint32_t* prev = &head;
  // This allows 8192 more fallbacks to the text area before the next gluing. The counts restart at
  // zero because every block is reinserted below.
  glueCount = 1u << 13;
  std::memset(stamps_, 0, sizeof stamps_);

  // Every unit up to loUnit may be free, so the gap above it is marked as
  // used to stop the gluing; the root context at the very top stops it
  // there.
  if (loUnit != hiUnit) reinterpret_cast<PpmdNode*>(loUnit)->stamp = 0;

  for (unsigned i = 0; i < kNumIndexes; i++) {
    uint32_t next = freeList_[i];
    freeList_[i] = 0;
    while (next != 0) {
      PpmdNode* node = At<PpmdNode>(next);
      // Each free block absorbs the free blocks right after it and is chained. An absorbed block
      // is left with nu 0 and is skipped if reached later, including in the second pass, since it
      // may already be chained.
      if (node->nu != 0) {
        *prev = next;
        prev = &node->next;
        for (;;) {
          PpmdNode* after = node + node->nu;
          if (after->stamp != kEmptyNode) break;
          node->nu += after->nu;
          after->nu = 0;
        }
      }
      next = node->next;
    }
  }
  *prev = 0;

  while (head != 0) {
    PpmdNode* node = At<PpmdNode>(head);
    head = node->next;
    unsigned nu = node->nu;
    if (nu == 0) continue;
    for (; nu > 128; nu -= 128, node += 128) InsertNode(node, kNumIndexes - 1);
    unsigned i = UnitsToIndex(nu);
    if (IndexToUnits(i) != nu) {
      unsigned k = IndexToUnits(--i);
      InsertNode(node + k, nu - k - 1);
    }
    InsertNode(node, i);
  }
}

void* PpmdMemory::AllocUnitsRare(unsigned index) {
  if (glueCount == 0) {
    GlueFreeBlocks();
    if (freeList_[index] != 0) return RemoveNode(index);
  }
  unsigned i = index;
  do {
    if (++i == kNumIndexes) {
      uint32_t bytes = IndexToUnits(index) * kUnitSize;
      glueCount--;
      // With no larger free block, the request comes from just above the text area, and only while
      // strictly more bytes than it needs remain there; otherwise null is returned.
      if (static_cast<uint32_t>(unitsStart - text) > bytes) return unitsStart -= bytes;
      return nullptr;
    }
  } while (freeList_[i] == 0);
  void* block = RemoveNode(i);
  SplitBlock(block, i, index);
  return block;
}

void* PpmdMemory::ShrinkUnits(void* oldPtr, unsigned oldNu, unsigned newNu) {
  unsigned i0 = UnitsToIndex(oldNu);
  unsigned i1 = UnitsToIndex(newNu);
  if (i0 == i1) return oldPtr;
  // A free block of the new size takes the data and the whole old block is freed; otherwise the
  // old block is cut in place.
  if (freeList_[i1] != 0) {
    void* p = RemoveNode(i1);
    CopyUnits(p, oldPtr, newNu);
    InsertNode(oldPtr, i0);
    return p;
  }
  SplitBlock(oldPtr, i0, i1);
  return oldPtr;
}

void PpmdMemory::SpecialFreeUnit(void* p) {
  if (static_cast<uint8_t*>(p) != unitsStart)
    InsertNode(p, 0);
  else
    unitsStart += kUnitSize;
}

void* PpmdMemory::MoveUnitsUp(void* oldPtr, unsigned nu) {
  unsigned index = UnitsToIndex(nu);
  // Blocks move only from within 16 KB of unitsStart to a free block at a higher address. An empty
  // list has reference 0 and never qualifies.
  if (static_cast<uint8_t*>(oldPtr) > unitsStart + 16 * 1024 || Ref(oldPtr) > freeList_[index]) return oldPtr;
  void* p = RemoveNode(index);
  CopyUnits(p, oldPtr, nu);
  if (static_cast<uint8_t*>(oldPtr) != unitsStart)
    InsertNode(oldPtr, index);
  else
    unitsStart += IndexToUnits(index) * kUnitSize;
  return p;
}

void PpmdMemory::ExpandTextArea() {
  uint32_t count[kNumIndexes] = {};
  if (loUnit != hiUnit) reinterpret_cast<PpmdNode*>(loUnit)->stamp = 0;

  // Free blocks right above the text area go to the text area.
  PpmdNode* node = reinterpret_cast<PpmdNode*>(unitsStart);
  // Free blocks from unitsStart upwards join the text area. Their stamp of 0 marks them for
  // unlinking below, and the stamp set at loUnit stops the walk at the gap.
  for (; node->stamp == kEmptyNode; node += node->nu) {
    node->stamp = 0;
    count[UnitsToIndex(node->nu)]++;
  }
  unitsStart = reinterpret_cast<uint8_t*>(node);

  // And leave their free lists.
  for (unsigned i = 0; i < kNumIndexes; i++) {
    uint32_t* next = &freeList_[i];
    while (count[i] != 0) {
      PpmdNode* n = At<PpmdNode>(*next);
      while (n->stamp == 0) {
        *next = n->next;
        n = At<PpmdNode>(*next);
        stamps_[i]--;
        if (--count[i] == 0) break;
      }
      next = &n->next;
    }
  }
}

uint32_t PpmdMemory::UsedMemory() const {
  uint32_t freeUnits = 0;
  for (unsigned i = 0; i < kNumIndexes; i++) freeUnits += stamps_[i] * IndexToUnits(i);
  // Used bytes are the model size less the untouched gap, the free text room and all listed free
  // blocks.
  return size_ - static_cast<uint32_t>(hiUnit - loUnit) - static_cast<uint32_t>(unitsStart - text) -
         freeUnits * kUnitSize;
}

}  // namespace codecs
