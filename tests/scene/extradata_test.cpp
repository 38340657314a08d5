/*
 * Tests the extra data that travels with an intersection, from naming it to storing it. A registry
 * gives each name an index and a size, a layout turns slot counts and a set of names into offsets
 * within one block, and a stack hands out such blocks in nested frames. The manager joins the
 * three: it picks the layout for an instance and allocates from its stack. Push and pop must pair
 * up, and a block is good until the frame it was allocated in is popped. Several tests fill blocks
 * with known bytes to show that growth and reuse leave live blocks alone.
 */
#include "scene/extradata.h"

#include "scene/instance.h"
#include "scene/shape.h"
#include "scene/vertexlist.h"

#include "testsupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using zr::IntersectionExtraData;
using zr::IntersectionExtraDataLayout;
using zr::IntersectionExtraDataManager;
using zr::IntersectionExtraDataRegistry;
using zr::IntersectionExtraDataStack;

// An instance whose mesh has `uvSets` uv sets.
struct MeshInstance {
    explicit MeshInstance(uint32_t uvSets)
    {
        shape.vertexList = new zr::VertexList;
        shape.vertexList->uvSets.resize(uvSets);
        // The instance points at its sibling member, so a copied MeshInstance would still refer to
        // the shape of the one it was copied from.
        instance.shape = &shape;
    }
    zr::Shape shape;
    zr::Instance instance;
};

TEST(ExtraDataRegistryTest, DefineAssignsIndicesAndRejectsOtherSizes)
{
    IntersectionExtraDataRegistry reg;
    zrtest::StdoutCapture out;
    EXPECT_EQ(reg.define("A", 8), 0);
    EXPECT_EQ(reg.define("B", 24), 1);
    EXPECT_EQ(reg.define("A", 8), 0);
    EXPECT_FALSE(reg.hasFailedDefinition());
    // A conflicting size yields -1 and sets the failure flag, but uses up no index: the next new
    // name still gets 2.
    EXPECT_EQ(reg.define("A", 16), -1);
    EXPECT_TRUE(reg.hasFailedDefinition());
    EXPECT_EQ(reg.define("C", 2), 2);
    EXPECT_EQ(reg.define("C", 2), 2); // stored as 4, and 2 still matches
    EXPECT_EQ(reg.define("C", 4), 2);
    // Sizes are rounded up to a multiple of 4 before they are compared. 2 and 3 both become 4 and
    // match, while 5 becomes 8 and is refused; the message still quotes the 5 that was asked for.
    EXPECT_EQ(reg.define("C", 3), 2);
    EXPECT_EQ(reg.define("C", 5), -1);
    EXPECT_EQ(reg.getNextIndex(), 3u);
    EXPECT_EQ(out.text(),
        "[ERROR]    Intersection Extra Data A has already been defined with different size (old size 8, new size 16)\n"
        "[ERROR]    Intersection Extra Data C has already been defined with different size (old size 4, new size 5)\n");
    int32_t index = -1, size = -1;
    ASSERT_TRUE(reg.find("C", index, size));
    EXPECT_EQ(size, 4);
    ASSERT_TRUE(reg.find("A", index, size));
    EXPECT_EQ(size, 8); // the first definition stays
    EXPECT_FALSE(reg.find("D", index, size));
}

TEST(ExtraDataLayoutTest, SlotsThenNamedEntriesInNameOrder)
{
    IntersectionExtraDataRegistry reg;
    reg.define("zeta", 24);   // index 0, sorts second
    reg.define("alpha", 8);   // index 1, sorts first
    reg.define("unused", 12); // index 2, not in the set
    // A uv slot takes 8 bytes and a record slot 24, so the slots fill 2 * 8 + 2 * 24 = 64 bytes.
    // Then alpha sits at 64 and zeta at 72, and the block ends at 96. The name missing from the
    // registry takes no space.
    const IntersectionExtraDataLayout layout(2, 2, { "zeta", "alpha", "undefined" }, reg);
    EXPECT_EQ(layout.getUVSlotCount(), 2);
    EXPECT_EQ(layout.getRecordSlotCount(), 2);
    EXPECT_EQ(layout.getOffset(1), 64);
    EXPECT_EQ(layout.getOffset(0), 72);
    // Offsets are looked up by registry index. An index left out of the set, one past the registry
    // and the -1 of a failed definition all give -1, so callers can pass any of them.
    EXPECT_EQ(layout.getOffset(2), -1);
    EXPECT_EQ(layout.getOffset(3), -1);
    EXPECT_EQ(layout.getOffset(-1), -1);
    EXPECT_EQ(layout.getBlockSize(), 96);

    const struct {
        // Negative counts are treated as 0. Otherwise the size is 8 * uv + 24 * records, so 1 and
        // 1 make 32.
        int uv, records, size;
    } counts[] = { { -1, -3, 0 }, { 0, 0, 0 }, { 1, 1, 32 }, { 3, 0, 24 }, { 0, 2, 48 } };
    for (const auto& c : counts) {
        const IntersectionExtraDataLayout l(c.uv, c.records);
        EXPECT_EQ(l.getBlockSize(), c.size) << c.uv << "," << c.records;
        EXPECT_GE(l.getUVSlotCount(), 0);
        EXPECT_GE(l.getRecordSlotCount(), 0);
    }
}

TEST(ExtraDataManagerTest, LayoutFollowsUvSetsAndPassNames)
{
    IntersectionExtraDataRegistry reg;
    // Defined in reverse, so that index order and name order differ: b has index 0 but is placed
    // after a.
    const int32_t b = reg.define("b", 24);
    const int32_t a = reg.define("a", 8);
    const std::set<std::string> passNames = { "a", "b" };
    const std::set<std::string> beautyNames; // no names

    MeshInstance three(3);
    MeshInstance none(0);
    zr::Instance shapeless;

    IntersectionExtraDataManager withNames(&reg, &passNames);
    withNames.push();
    IntersectionExtraData* d = withNames.allocate(&three.instance);
    ASSERT_NE(d, nullptr);
    // The slots of a mesh with three uv sets take 64 bytes, and the named entries add 8 + 24.
    EXPECT_EQ(d->layout->getBlockSize(), 96);
    EXPECT_EQ(d->getEntry(a), d->getBlock() + 64);
    EXPECT_EQ(d->getEntry(b), d->getBlock() + 72);
    // The layout is built once per instance.
    EXPECT_EQ(withNames.allocate(&three.instance)->layout, d->layout);
    IntersectionExtraData* s = withNames.allocate(&shapeless);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->layout->getUVSlotCount(), 0);
    // Without a shape there are no slots, but the two named entries alone still call for a block.
    EXPECT_EQ(s->layout->getBlockSize(), 32);
    withNames.pop();

    IntersectionExtraDataManager plain(&reg, &beautyNames);
    // With neither slots nor names the block would be empty, and the manager returns null instead
    // of an empty one. Callers have to expect that.
    EXPECT_EQ(plain.allocate(&shapeless), nullptr);
    EXPECT_EQ(plain.allocate(&none.instance), nullptr); // no uv sets: no slots
    ASSERT_NE(plain.allocate(&three.instance), nullptr);
    EXPECT_EQ(plain.allocate(&three.instance)->layout->getBlockSize(), 64);

    // A null set of names acts like an empty one.
    IntersectionExtraDataManager noPass(&reg, nullptr);
    EXPECT_EQ(noPass.allocate(&shapeless), nullptr);
    EXPECT_EQ(noPass.allocate(&three.instance)->layout->getBlockSize(), 64);
}

TEST(ExtraDataStackTest, PopFreesWhatWasAllocatedSincePush)
{
    IntersectionExtraDataStack stack;
    const IntersectionExtraDataLayout layout(4, 2); // 8*4 + 24*2 = 80
    const IntersectionExtraDataLayout big(0, 4);    // 96
    // This block lies outside the frame pushed below; the pop must leave it and its handle in
    // place.
    stack.allocate(&layout);
    const uint64_t usedBefore = stack.getUsedBytes();
    const uint64_t handlesBefore = stack.getHandleCount();
    stack.push();
    IntersectionExtraData* first = stack.allocate(&big);
    IntersectionExtraData* second = stack.allocate(&big);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const uint64_t firstOffset = first->offset;
    // Blocks are packed without gaps: the first starts after the 80 bytes already in use, the
    // second at 80 + 96 = 176.
    EXPECT_EQ(firstOffset, 80u);
    EXPECT_EQ(second->offset, 176u);
    stack.pop();
    EXPECT_EQ(stack.getUsedBytes(), usedBefore);
    EXPECT_EQ(stack.getHandleCount(), handlesBefore);
    EXPECT_EQ(stack.allocate(&big)->offset, firstOffset);

    // Nested frames unwind one at a time.
    stack.push();
    stack.allocate(&layout);
    stack.push();
    stack.allocate(&layout);
    stack.pop();
    // Two handles are live before the nested frames, the very first one and the one allocated
    // after the pop. Each frame adds one, so the count goes 4, 3, 2 as they unwind.
    EXPECT_EQ(stack.getHandleCount(), 3u);
    stack.pop();
    EXPECT_EQ(stack.getHandleCount(), 2u);
    EXPECT_EQ(stack.allocate(nullptr), nullptr);
    const IntersectionExtraDataLayout empty(0, 0);
    // Neither a null layout nor one of size 0 creates a handle, so the count below is unchanged.
    EXPECT_EQ(stack.allocate(&empty), nullptr);
    EXPECT_EQ(stack.getHandleCount(), 2u);
}

TEST(ExtraDataStackTest, BlocksKeepTheirContentsWhenTheBufferGrows)
{
    IntersectionExtraDataStack stack;
    std::vector<IntersectionExtraData*> handles;
    const IntersectionExtraDataLayout layout(1, 1); // 32 bytes
    stack.push();
    for (int i = 0; i < 50; ++i) {
        IntersectionExtraData* h = stack.allocate(&layout);
        // Each block is filled with its own number, so an overlap or a bad copy shows up as a
        // foreign byte.
        std::memset(h->getBlock(), i, 32);
        handles.push_back(h);
    }
    for (int i = 0; i < 50; ++i)
        for (int k = 0; k < 32; ++k)
            ASSERT_EQ(handles[size_t(i)]->getBlock()[k], i) << i << "," << k;
    stack.pop();
}

// A sample keeps the address of its block while a secondary ray, shot from
// inside its shading, allocates in a nested frame and makes the stack grow.
TEST(ExtraDataStackTest, AddressesStayValidWhileNestedFramesGrowTheStack)
{
    IntersectionExtraDataStack stack;
    const IntersectionExtraDataLayout small(2, 0); // 16 bytes
    // After the first, each frame asks for more than everything allocated
    // so far: 2400 bytes and more.
    std::vector<IntersectionExtraDataLayout> layouts;
    layouts.emplace_back(2, 0);
    // Record slots double from 200 to 3200, which makes blocks of 4800 to 76800 bytes. Each is
    // larger than the sum of those before it: 9600 against 4800 + 16.
    for (int depth = 1; depth < 6; ++depth)
        layouts.emplace_back(0, 100 << depth);
    std::vector<IntersectionExtraData*> handles;
    std::vector<unsigned char*> kept;
    stack.push();
    // The handles refer to these layouts by address, so the vector must be complete before the
    // first allocation; adding to it later could move them.
    for (const IntersectionExtraDataLayout& layout : layouts) {
        const int depth = int(handles.size());
        IntersectionExtraData* h = stack.allocate(&layout);
        ASSERT_NE(h, nullptr);
        unsigned char* bytes = h->getBlock();
        std::memset(bytes, 0x40 + depth, size_t(h->layout->getBlockSize()));
        handles.push_back(h);
        kept.push_back(bytes);
        // Block i ends up in frame i, and the last push opens a frame that stays empty. That makes
        // seven pushes, matched by six pops in the loop below and one after it.
        stack.push();
    }
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(handles[i]->getBlock(), kept[i]) << i;
        const size_t size = size_t(handles[i]->layout->getBlockSize());
        for (size_t k = 0; k < size; ++k)
            ASSERT_EQ(kept[i][k], 0x40 + int(i)) << i << "," << k;
    }
    for (size_t i = kept.size(); i-- > 0;) {
        stack.pop();
        // Reused after the pop: the outer blocks are not touched.
        std::memset(stack.allocate(&small)->getBlock(), 0xFF, 16);
        for (size_t j = 0; j <= i; ++j)
            ASSERT_EQ(kept[j][0], 0x40 + int(j)) << i << "," << j;
    }
    stack.pop();
}

TEST(ExtraDataStackTest, OverflowIsReportedAtEachDoublingAndHandlesStayValid)
{
    IntersectionExtraDataStack stack;
    const IntersectionExtraDataLayout layout(1, 0);
    std::vector<IntersectionExtraData*> handles;
    std::vector<std::string> logs;
    stack.push();
    for (int i = 1; i <= 450; ++i) {
        // A new capture for each allocation ties every message to the handle that caused it.
        zrtest::StdoutCapture out;
        handles.push_back(stack.allocate(&layout));
        logs.push_back(out.text());
    }
    const std::string report = "[ERROR]    Unable to allocate extra data, extra data stack overflow\n"
                               "[ERROR]    This may indicate a too small bias value\n";
    for (int i = 1; i <= 450; ++i) {
        // The handle capacity starts at 100 and doubles when exceeded, at handles 101, 201 and
        // 401. The overflow is reported, yet the allocation succeeds.
        const bool expected = i == 101 || i == 201 || i == 401;
        EXPECT_EQ(logs[size_t(i - 1)], expected ? report : "") << "handle " << i;
    }
    // Every earlier handle is still intact (AddressSanitizer checks the reads).
    for (size_t i = 0; i < handles.size(); ++i) {
        ASSERT_NE(handles[i], nullptr);
        EXPECT_EQ(handles[i]->offset, 8u * i);
        EXPECT_EQ(handles[i]->layout, &layout);
        EXPECT_EQ(handles[i]->stack, &stack);
    }
    stack.pop();
    // The doubled capacity is kept: refilling to 400 reports nothing.
    stack.push();
    zrtest::StdoutCapture out;
    for (int i = 0; i < 400; ++i)
        stack.allocate(&layout);
    EXPECT_EQ(out.text(), "");
    stack.pop();
}

} // namespace
