/*
 * Gathers light over a grid of direction cells in two passes within a ray budget. The pilot traces
 * one ray per cell, then keeps splitting the square whose result differs most from its
 * neighbours'. The fresh pass traces every remaining leaf once more, and those results alone make
 * up the final cell values. The caller alternates between asking for a direction and handing its
 * result to adaptiveGather(), which moves on to the next square until current is -1. Squares live
 * in one growing array, top-level cells first, linked to their children and to eight neighbours.
 * One heap ranks the cells, and one heap per cell ranks its leaves.
 */
#include "shading/sampleset.h"

#include "platform/random.h"
#include "platform/vecops.h"
#include "shading/distributor.h"

namespace zr {

using namespace vecops;

namespace {

const int32_t kTopSize = 1024;
const float kRefineThreshold = 0.02f;
const float kTwelfth = 0.083333336f;
// The rays a split must leave room for: one of its children's pilot rays and
// the fresh rays of its three extra leaves.
const uint32_t kSplitRays = 4;

// (dtheta, dphi) of the neighbour slots.
const int kSlotTheta[8] = {-1, -1, -1, 0, 1, 1, 1, 0};
const int kSlotPhi[8] = {-1, 0, 1, 1, 1, 0, -1, -1};

// Returns -1 for (0, 0), which is no neighbour; callers index with the result unchecked, so they
// must pass a real direction.
int slotOf(int dTheta, int dPhi)
{
    for (int k = 0; k < 8; ++k) {
        if (kSlotTheta[k] == dTheta && kSlotPhi[k] == dPhi) {
            return k;
        }
    }
    return -1;
}

// Works because the slots run round the square in order: slot 2 is (-1, 1) and slot 6 is (1, -1).
int opposite(int slot)
{
    return (slot + 4) % 8;
}

// 4^-k for the depths 0 to 10.
struct LevelAreas {
    LevelAreas()
    {
        float a = 1.0f;
        for (float& v : area) {
            v = a;
            a *= 0.25f;
        }
    }
    float area[11];
};

// Halving 1024 ten times gives squares of size 1, the smallest there are, so depths 0 to 10 cover
// every square.
float levelArea(int32_t depth)
{
    static const LevelAreas table;
    return depth >= 0 && depth <= 10 ? table.area[depth] : 0.0f;
}

// The squared difference over twelve, weighted by the squared area. With d = 1 a whole cell gets
// 0.083, above the threshold of 0.02, while a square at depth 1 gets a sixteenth of that, 0.0052.
// An unsplit cell passes the threshold from d of about 0.49.
float squareError(float d, int32_t depth)
{
    const float a = levelArea(depth);
    return kTwelfth * d * d * (a * a);
}

// The half (0 low, 1 high) a child must lie in to face along a direction
// part; -1 for any.
int facingHalf(int part)
{
    return part == 0 ? -1 : (part > 0 ? 1 : 0);
}

} // namespace

// Entries and the heapPos stored in the samples must change together, since update() and remove()
// find a sample through its heapPos.
void SampleHeap::swapEntries(int32_t a, int32_t b)
{
    std::swap(entries[size_t(a)], entries[size_t(b)]);
    (*samples)[size_t(entries[size_t(a)])].heapPos = a;
    (*samples)[size_t(entries[size_t(b)])].heapPos = b;
}

// The heap starts at index 1, so the children of i are 2i and 2i + 1; the greatest key is on top.
void SampleHeap::siftDown(int32_t i)
{
    const int32_t n = size();
    for (;;) {
        int32_t best = i;
        const int32_t l = 2 * i, r = 2 * i + 1;
        if (l <= n && key(l) > key(best)) {
            best = l;
        }
        if (r <= n && key(r) > key(best)) {
            best = r;
        }
        if (best == i) {
            return;
        }
        swapEntries(i, best);
        i = best;
    }
}

void SampleHeap::siftUp(int32_t i)
{
    while (i > 1 && key(i) > key(i / 2)) {
        swapEntries(i, i / 2);
        i /= 2;
    }
}

void SampleHeap::push(int32_t sample)
{
    entries.push_back(sample);
    (*samples)[size_t(sample)].heapPos = size();
    siftUp(size());
}

// Call it after the error has changed, with the value from before: the comparison decides which
// way the entry moves. A sample outside the heap is left alone.
void SampleHeap::update(int32_t sample, float oldKey)
{
    const GatherSample& s = (*samples)[size_t(sample)];
    if (s.heapPos < 1) {
        return;
    }
    if (s.error < oldKey) {
        siftDown(s.heapPos);
    } else {
        siftUp(s.heapPos);
    }
}

void SampleHeap::remove(int32_t sample)
{
    const int32_t pos = (*samples)[size_t(sample)].heapPos;
    if (pos < 1) {
        return;
    }
    const int32_t last = entries.back();
    entries.pop_back();
    (*samples)[size_t(sample)].heapPos = -1;
    // If the removed entry was itself the last one, pop_back() has already taken it out and there
    // is no hole to fill.
    if (pos <= size()) {
        entries[size_t(pos)] = last;
        (*samples)[size_t(last)].heapPos = pos;
        siftDown(pos);
    }
}

// Forgets the storages without deleting them, so a list that has been used must go through clear()
// first.
void SampleSetList::init()
{
    storages.clear();
    inUse = 0;
    for (Memo& m : memo) {
        m = Memo{nullptr, 0, 0, 0, nullptr};
    }
    memoNext = 0;
}

// Sample sets point straight into these storages, so each set must be done with its storage by
// now.
void SampleSetList::clear()
{
    for (SampleSetStorage* s : storages) {
        delete s;
    }
    storages.clear();
    storages.shrink_to_fit();
}

const Distributor* SampleSetList::findDistributor(DistributorCache& cache, uint32_t type, float coneAngle,
    uint32_t count)
{
    // The memo is keyed by the limited count and by whole degrees, so requests that differ only
    // beyond those limits share an entry.
    const uint32_t clampedCount = count > DistributorCache::MAX_COUNT ? DistributorCache::MAX_COUNT : count;
    const uint32_t degrees = Distributor::wholeDegrees(Distributor::clampAngle(coneAngle));
    for (const Memo& m : memo) {
        if (m.distributor && m.cache == &cache && m.type == type && m.count == clampedCount && m.degrees == degrees) {
            return m.distributor;
        }
    }
    const Distributor* d = cache.get(type, coneAngle, count);
    // A failed lookup is not remembered and asks the cache again next time. New entries overwrite
    // the oldest in turn.
    if (d) {
        memo[memoNext] = Memo{&cache, type, clampedCount, degrees, d};
        memoNext = (memoNext + 1) % MEMO_SIZE;
    }
    return d;
}

void SampleSet::create(uint32_t type, float coneAngle, uint32_t count, uint32_t rayBudget_, RandomGenerator& rng_,
    SampleSetList& list_)
{
    DistributorCache& cache = globalDistributorCache();
    distributor = list_.findDistributor(cache, type, coneAngle, count);
    // An unavailable type falls back to cosine weighting with the same angle and count. The code
    // below needs one of the two lookups to succeed.
    if (!distributor) {
        distributor = list_.findDistributor(cache, Distributor::COSINE_WEIGHTED, coneAngle, count);
    }
    rng = &rng_;
    list = &list_;

    // Each set in use takes the storage at its nesting level, so a gather inside another gather
    // does not overwrite the outer one's squares. Sets must therefore be released in reverse
    // order: if the outer of two went first, inUse would drop to 1 and the next create() would
    // take level 1, which the inner set still uses.
    const size_t level = size_t(list_.inUse);
    if (list_.storages.size() < level + 1) {
        list_.storages.resize(level + 1, nullptr);
        list_.storages.back() = new SampleSetStorage();
    }
    storage = list_.storages[level];
    ++list_.inUse;
    samples = &storage->samples;
    heap = &storage->heap;
    tree = &storage->tree;
    cellHeaps = &storage->cellHeaps;
    heap->samples = samples;
    heap->reset();
    current = 0;

    const uint32_t P = distributor->getPhiCount();
    const uint32_t T = distributor->getThetaCount();
    tree->scale = kTopSize;
    tree->phiCount = int32_t(P);
    tree->thetaCount = int32_t(T);
    const uint32_t N = P * T;
    // This also drops the squares that an earlier use of the storage appended behind its cells.
    samples->resize(N);
    for (uint32_t t = 0; t < T; ++t) {
        for (uint32_t p = 0; p < P; ++p) {
            const uint32_t i = t * P + p;
            GatherSample s = {};
            s.parent = -1;
            s.firstChild = -1;
            s.depth = 0;
            s.phiPos = int32_t(kTopSize * p);
            s.thetaPos = int32_t(kTopSize * t);
            s.size = kTopSize;
            for (int k = 0; k < 8; ++k) {
                const int64_t nt = int64_t(t) + kSlotTheta[k];
                // Phi runs round a circle, so column 0 has column P - 1 as its neighbour; adding P
                // first keeps the remainder from going negative. Theta has ends, and beyond them
                // the link is -1.
                const int64_t np = (int64_t(p) + kSlotPhi[k] + P) % P;
                s.neighbours[k] = (nt < 0 || nt >= int64_t(T)) ? -1 : int32_t(nt * P + np);
            }
            s.cell = int32_t(i);
            s.flags = 1;
            s.count = 0;
            s.sampleThetaPos = -1;
            s.samplePhiPos = -1;
            s.heapPos = -1;
            (*samples)[i] = s;
        }
    }
    childCursor = -1;
    phiCount = P;
    thetaCount = T;
    // These turn grid positions into fractions of the whole range. With T = 4, position 2560 gives
    // 2560 / 4096 = 0.625, the middle of row 2.
    thetaScale = 1.0f / float(T * kTopSize);
    phiScale = 1.0f / float(kTopSize * P);
    // The frame starts as the identity on each create(), so a frame for world-space directions has
    // to be set afterwards.
    frame[0] = Vec3<float>(1.0f, 0.0f, 0.0f);
    frame[1] = Vec3<float>(0.0f, 1.0f, 0.0f);
    frame[2] = Vec3<float>(0.0f, 0.0f, 1.0f);
    resultsStored = 0;
    rayBudget = rayBudget_;
    leafCount = N;
    // Without room for one split after the pilot's ray and a fresh ray in
    // each cell, the pilot could decide nothing: the fresh rays go alone.
    freshPass = uint64_t(rayBudget) < 2 * uint64_t(N) + kSplitRays;
}

// Clearing the list pointer makes a second call do nothing. The storage stays in the list for the
// next set at this level.
void SampleSet::release()
{
    if (list) {
        --list->inUse;
        list = nullptr;
    }
}

Vec3<float> SampleSet::toFrame(const Vec3<float>& l) const
{
    return add(add(mul(frame[0], l.x), mul(frame[1], l.y)), mul(frame[2], l.z));
}

// Picks a random point in the current square and records where it fell. Splitting later uses this
// position to find the child that inherits the result, and -1 there means no ray yet, so call this
// before adaptiveGather().
Vec3<float> SampleSet::jitteredDirection(bool worldSpace)
{
    GatherSample& s = (*samples)[size_t(getTotalIndex())];
    const float r1 = rng->nextFloat();
    const float r2 = rng->nextFloat();
    const float u = float(s.thetaPos) + r1 * float(s.size);
    const float v = float(s.phiPos) + r2 * float(s.size);
    s.sampleThetaPos = int32_t(u);
    s.samplePhiPos = int32_t(v);
    Vec3<float> d;
    distributor->cellDirection(d, u * thetaScale, v * phiScale);
    return worldSpace ? normalized(toFrame(d)) : d;
}

// Looks up the top-level cell, so for a child square this is the centre of the whole cell, not of
// the child.
Vec3<float> SampleSet::cellCenterDirection(bool worldSpace) const
{
    const GatherSample& s = (*samples)[size_t(getTotalIndex())];
    const Vec3<float>& d = distributor->cells[size_t(s.cell)].direction;
    return worldSpace ? normalized(toFrame(d)) : d;
}

// The edges also belong to the whole cell. Unlike directions they are not normalized, because
// their length matters.
void SampleSet::cellEdgeVectors(bool worldSpace, Vec3<float>& phiEdge, Vec3<float>& thetaEdge) const
{
    const GatherSample& s = (*samples)[size_t(getTotalIndex())];
    const DistributorCell& c = distributor->cells[size_t(s.cell)];
    phiEdge = worldSpace ? toFrame(c.phiEdge) : c.phiEdge;
    thetaEdge = worldSpace ? toFrame(c.thetaEdge) : c.thetaEdge;
}

// Stores the result of the current square and chooses the next one. The pilot visits the cells in
// index order, then refinement takes over, and the fresh pass follows when no split is worthwhile
// or affordable.
void SampleSet::adaptiveGather(const float radiance[3], float occlusion, float distance, uint8_t flags)
{
    if (current == -1) {
        return;
    }
    GatherSample& s = (*samples)[size_t(getTotalIndex())];
    s.radiance[0] = radiance[0];
    s.radiance[1] = radiance[1];
    s.radiance[2] = radiance[2];
    s.occlusion = occlusion;
    s.distance = distance;
    s.count = 1;
    s.flags = uint8_t(flags | 1);
    ++resultsStored;
    if (freshPass) {
        nextLeaf(size_t(current) + 1);
        return;
    }
    const uint32_t N = distributor->cellCount;
    if (resultsStored < N) {
        current = int32_t(resultsStored);
        return;
    }
    // startRefinement() must run exactly once, right after the last cell's pilot result; the
    // short-circuit keeps it from running on later calls.
    if ((resultsStored == N && !startRefinement()) || pilotSpent()) {
        beginFreshPass();
        return;
    }
    stepRefinement();
    if (current == -1) {
        beginFreshPass();
    }
}

// ---- the fresh pass ----

bool SampleSet::pilotSpent() const
{
    // Each leaf still needs a fresh ray, so the pilot may use only what is left over. With 64
    // cells and a budget of 132, the pilot takes 64 rays and one more for a split, which leaves 67
    // leaves: 65 + 67 = 132.
    return uint64_t(resultsStored) + leafCount >= rayBudget;
}

void SampleSet::beginFreshPass()
{
    // Fresh results overwrite the pilot's, so the final values do not reuse the samples that
    // decided where to split. The pass may start in the middle of a split; children not yet traced
    // get their ray here.
    freshPass = true;
    // From here on current is the leaf itself, not a parent whose children are being traced.
    childCursor = -1;
    nextLeaf(0);
}

void SampleSet::nextLeaf(size_t from)
{
    const std::vector<GatherSample>& S = *samples;
    for (size_t i = from; i < S.size(); ++i) {
        // A split square is covered by its children and gets no ray of its own.
        if (S[i].firstChild == -1) {
            current = int32_t(i);
            return;
        }
    }
    current = -1;
    sumLeaves();
}

// Each top-level record of a split cell becomes the area-weighted sum of
// its leaves' fresh results; an unsplit cell's record is its own leaf.
void SampleSet::sumLeaves()
{
    std::vector<GatherSample>& S = *samples;
    const size_t N = distributor->cellCount;
    for (size_t i = 0; i < N; ++i) {
        GatherSample& t = S[i];
        if (t.firstChild == -1) {
            continue;
        }
        // The records of split cells still hold the pilot's running totals, which must not enter
        // the sum.
        t.radiance[0] = t.radiance[1] = t.radiance[2] = 0.0f;
        t.distance = 0.0f;
        t.occlusion = 0.0f;
        t.flags = 1;
    }
    for (size_t i = N; i < S.size(); ++i) {
        const GatherSample& leaf = S[i];
        if (leaf.firstChild != -1) {
            continue;
        }
        // The weights of a cell's leaves add up to 1: with three leaves at depth 1 and four at
        // depth 2, 3/4 + 4/16.
        const float w = levelArea(leaf.depth);
        GatherSample& t = S[size_t(leaf.cell)];
        for (int c = 0; c < 3; ++c) {
            t.radiance[c] += leaf.radiance[c] * w;
        }
        t.distance += leaf.distance * w;
        t.occlusion += leaf.occlusion * w;
        t.flags |= leaf.flags;
    }
}

// ---- refinement ----

int32_t SampleSet::wrapPhi(int32_t phi) const
{
    const int32_t span = kTopSize * int32_t(phiCount);
    // The remainder of a negative number is negative in C++: with four columns, -1 stays -1 and
    // becomes 4095 on the next line.
    phi %= span;
    return phi < 0 ? phi + span : phi;
}

bool SampleSet::inside(int32_t square, int32_t theta, int32_t phi) const
{
    const GatherSample& s = (*samples)[size_t(square)];
    // The bounds are half-open, so a point lies in exactly one of four sibling squares. Phi has to
    // be wrapped already.
    return theta >= s.thetaPos && theta < s.thetaPos + s.size && phi >= s.phiPos && phi < s.phiPos + s.size;
}

// A cell's error is the sum of its leaves' errors, so a change in any leaf goes through here to
// keep the cell's place in the heap right.
void SampleSet::addToCellError(int32_t cell, float delta)
{
    GatherSample& c = (*samples)[size_t(cell)];
    const float old = c.error;
    c.error += delta;
    if (c.heapPos != -1) {
        heap->update(cell, old);
    }
}

// Raises D to the largest channel difference between the two squares. With raise set, the leaf's
// own error is lifted too if this pair gives a greater one. Siblings are left out, because
// finishChildren() evaluates each of them itself.
void SampleSet::compareLeaf(int32_t n, int32_t leafIndex, float& D, bool raise)
{
    const GatherSample& s = (*samples)[size_t(n)];
    GatherSample& leaf = (*samples)[size_t(leafIndex)];
    float d = 0.0f;
    for (int c = 0; c < 3; ++c) {
        d = std::max(d, std::fabs(s.radiance[c] - leaf.radiance[c]));
    }
    D = std::max(D, d);
    if (!raise || leaf.parent == s.parent) {
        return;
    }
    const float e = squareError(d, leaf.depth);
    if (e > leaf.error) {
        leaf.stale = 0;
        addToCellError(leaf.cell, e - leaf.error);
        // An unsplit cell is its own leaf, so addToCellError() has already changed its error.
        if (leaf.parent == -1) {
            return;
        }
        const float old = leaf.error;
        leaf.error = e;
        if (leaf.heapPos != -1) {
            (*cellHeaps)[size_t(leaf.cell)].update(leafIndex, old);
        }
    } else {
        // The neighbourhood changed without raising this leaf's error, which may now be too high.
        // chooseNext() recomputes it only if the leaf comes up for splitting.
        leaf.stale = 1;
    }
}

// Descends to the leaves of m that touch n. In a child number, bit 1 is the theta half and bit 0
// the phi half: for a neighbour at greater theta, children 0 and 1 face back. A diagonal neighbour
// has one facing child per level.
void SampleSet::visitFacing(int32_t m, int32_t n, int dTheta, int dPhi, float& D, bool raise)
{
    const int wantTheta = facingHalf(-dTheta), wantPhi = facingHalf(-dPhi);
    const int32_t first = (*samples)[size_t(m)].firstChild;
    for (int c = 0; c < 4; ++c) {
        if ((wantTheta != -1 && (c >> 1) != wantTheta) || (wantPhi != -1 && (c & 1) != wantPhi)) {
            continue;
        }
        const int32_t child = first + c;
        if ((*samples)[size_t(child)].firstChild == -1) {
            compareLeaf(n, child, D, raise);
        } else {
            visitFacing(child, n, dTheta, dPhi, D, raise);
        }
    }
}

void SampleSet::collectNeighbourLeaves(int32_t n, float& D, bool raise)
{
    int32_t links[8];
    for (int k = 0; k < 8; ++k) {
        links[k] = (*samples)[size_t(n)].neighbours[k];
    }
    int32_t previous = -1;
    for (int k = 0; k < 8; ++k) {
        const int32_t m = links[k];
        // A large neighbour can fill several adjacent slots: the first child of a split has the
        // same outside square in slots 1 and 2. The check against slot 0 catches a run that goes
        // round the end. D is a maximum, so this only saves repeated visits.
        const bool skip = m == -1 || m == previous || (k >= 1 && m == links[0]);
        previous = m;
        if (skip) {
            continue;
        }
        if ((*samples)[size_t(m)].firstChild == -1) {
            compareLeaf(n, m, D, raise);
        } else {
            visitFacing(m, n, kSlotTheta[k], kSlotPhi[k], D, raise);
        }
    }
}

// Recomputes the error of leaf n from its largest difference to the neighbouring leaves and passes
// the change on to the cell's sum and the heaps.
void SampleSet::evaluate(int32_t n, bool raise)
{
    (*samples)[size_t(n)].stale = 0;
    const float old = (*samples)[size_t(n)].error;
    float D = 0.0f;
    collectNeighbourLeaves(n, D, raise);
    GatherSample& s = (*samples)[size_t(n)];
    // A square of size 1 cannot be halved, so its error must not ask for a split.
    if (s.size == 1) {
        s.error = 0.0f;
        return;
    }
    const float e = squareError(D, s.depth);
    if (e == old) {
        return;
    }
    // Before the cell heap is built there is nothing to reorder.
    if (s.depth == 0 && s.heapPos == -1) {
        s.error = e;
        return;
    }
    // For an unsplit cell this already sets its own error; a child square stores its own below.
    addToCellError(s.cell, e - s.error);
    if (s.parent != -1) {
        s.error = e;
        if (s.heapPos != -1) {
            (*cellHeaps)[size_t(s.cell)].update(n, old);
        }
    }
}

// Returns false when no cell exceeds the threshold, and the heaps are then not built.
bool SampleSet::startRefinement()
{
    current = -1;
    const uint32_t N = distributor->cellCount;
    for (uint32_t i = 0; i < N; ++i) {
        // No raising is needed here, since each pair of neighbouring cells is compared from both
        // sides.
        evaluate(int32_t(i), false);
    }
    bool any = false;
    for (uint32_t i = 0; i < N; ++i) {
        any = any || (*samples)[i].error > kRefineThreshold;
    }
    if (!any) {
        return false;
    }
    heap->entries.resize(N + 1);
    heap->entries[0] = -1;
    for (uint32_t i = 0; i < N; ++i) {
        heap->entries[i + 1] = int32_t(i);
        (*samples)[i].heapPos = int32_t(i + 1);
    }
    // Entries beyond N / 2 have no children, so sifting the first half from back to front orders
    // the whole heap.
    for (int32_t pos = int32_t(N / 2); pos >= 1; --pos) {
        heap->siftDown(pos);
    }
    cellHeaps->resize(N);
    for (SampleHeap& h : *cellHeaps) {
        h.samples = samples;
        h.reset();
    }
    return true;
}

void SampleSet::stepRefinement()
{
    if (current == -1) {
        chooseNext();
        return;
    }
    ++childCursor;
    if (childCursor < 4) {
        const int32_t child = (*samples)[size_t(current)].firstChild + childCursor;
        // At most one child inherited the parent's sample, so after one skip the next child, if
        // there is one, needs a ray.
        if ((*samples)[size_t(child)].samplePhiPos == -1) {
            return;
        }
        ++childCursor;
        if (childCursor < 4) {
            return;
        }
    }
    finishChildren(current);
    chooseNext();
}

void SampleSet::chooseNext()
{
    current = -1;
    childCursor = 0;
    while (!heap->empty()) {
        const int32_t top = heap->top();
        // The top has the greatest error, so no other cell can pass either. Written this way, the
        // test also stops on a NaN.
        if (!((*samples)[size_t(top)].error > kRefineThreshold)) {
            break;
        }
        // An unsplit cell is split itself; in a split cell the leaf with the greatest error is
        // next.
        int32_t n = top;
        if ((*samples)[size_t(top)].firstChild != -1) {
            SampleHeap& cellHeap = (*cellHeaps)[size_t(top)];
            if (cellHeap.empty()) {
                // Nothing below this cell can be split any more.
                heap->remove(top);
                continue;
            }
            n = cellHeap.top();
        }
        if ((*samples)[size_t(n)].stale) {
            // The refreshed error may be lower and let another square come first, so the choice
            // starts over.
            evaluate(n, false);
            continue;
        }
        if (uint64_t(resultsStored) + leafCount + kSplitRays > rayBudget) {
            break;
        }
        subdivide(n);
        // Copied after subdivide(), which sets firstChild and may move the records.
        const GatherSample parent = (*samples)[size_t(n)];
        for (int k = 0; k < 4; ++k) {
            GatherSample& c = (*samples)[size_t(parent.firstChild + k)];
            c.cell = parent.cell;
            c.sampleThetaPos = -1;
            c.samplePhiPos = -1;
            c.heapPos = -1;
            c.error = 0.0f;
            if (parent.sampleThetaPos != -1 && parent.samplePhiPos != -1 &&
                inside(parent.firstChild + k, parent.sampleThetaPos, parent.samplePhiPos)) {
                for (int ch = 0; ch < 3; ++ch) {
                    c.radiance[ch] = parent.radiance[ch];
                }
                c.distance = parent.distance;
                c.occlusion = parent.occlusion;
                c.flags = parent.flags;
                c.sampleThetaPos = parent.sampleThetaPos;
                c.samplePhiPos = parent.samplePhiPos;
            }
        }
        current = n;
        return;
    }
    // With current at -1, adaptiveGather() goes over to the fresh pass.
    childCursor = -1;
}

// Appends the four children of p and links them to their neighbours; results and errors are set by
// chooseNext().
void SampleSet::subdivide(int32_t p)
{
    const int32_t f = int32_t(samples->size());
    samples->resize(samples->size() + 4);
    // Four new leaves replace one.
    leafCount += 3;
    std::vector<GatherSample>& S = *samples;
    S[size_t(p)].firstChild = f;
    const GatherSample parent = S[size_t(p)];
    const int32_t half = parent.size / 2;
    for (int k = 0; k < 4; ++k) {
        const int a = k >> 1, b = k & 1;
        GatherSample& c = S[size_t(f + k)];
        c.parent = p;
        c.firstChild = -1;
        c.depth = parent.depth + 1;
        c.thetaPos = parent.thetaPos + a * half;
        c.phiPos = parent.phiPos + b * half;
        c.size = half;
        // st and sp point from this child towards its siblings. The three slots on that side hold
        // siblings, and the other five take over the parent's links.
        const int st = a == 0 ? 1 : -1, sp = b == 0 ? 1 : -1;
        c.neighbours[slotOf(0, sp)] = f + k + sp;
        c.neighbours[slotOf(st, 0)] = f + k + 2 * st;
        c.neighbours[slotOf(st, sp)] = f + k + sp + 2 * st;
        c.neighbours[slotOf(0, -sp)] = parent.neighbours[slotOf(0, -sp)];
        c.neighbours[slotOf(st, -sp)] = parent.neighbours[slotOf(0, -sp)];
        c.neighbours[slotOf(-st, 0)] = parent.neighbours[slotOf(-st, 0)];
        c.neighbours[slotOf(-st, sp)] = parent.neighbours[slotOf(-st, 0)];
        c.neighbours[slotOf(-st, -sp)] = parent.neighbours[slotOf(-st, -sp)];
    }
    for (int k = 0; k < 4; ++k) {
        const int32_t ci = f + k;
        for (int slot = 0; slot < 8; ++slot) {
            const int32_t m = S[size_t(ci)].neighbours[slot];
            // Siblings have the same depth and stay as they are. So does a larger neighbour
            // without children, as there is nothing finer to link to.
            if (m == -1 || S[size_t(m)].depth >= S[size_t(ci)].depth || S[size_t(m)].firstChild == -1) {
                continue;
            }
            const GatherSample& c = S[size_t(ci)];
            const int dT = kSlotTheta[slot], dP = kSlotPhi[slot];
            // A position just across the child's border picks the touching child of m. For a child
            // at theta 512, phi 1024 and size 512 looking towards lower phi, phi is 1023; in a
            // neighbour at (0, 0) of size 1024 that gives 2 * 1 + 1, its child 3.
            const int32_t theta = dT < 0 ? c.thetaPos - 1 : (dT > 0 ? c.thetaPos + c.size : c.thetaPos);
            const int32_t phi = wrapPhi(dP < 0 ? c.phiPos - 1 : (dP > 0 ? c.phiPos + c.size : c.phiPos));
            const GatherSample& ms = S[size_t(m)];
            const int32_t mh = ms.size / 2;
            const int32_t q = ms.firstChild + 2 * ((theta - ms.thetaPos) / mh) + (phi - ms.phiPos) / mh;
            S[size_t(ci)].neighbours[slot] = q;
            S[size_t(q)].neighbours[opposite(slot)] = ci;
            // Smaller squares below q still link to the parent p, so those facing the new child
            // are redirected to it.
            if (S[size_t(q)].firstChild != -1) {
                const int wantTheta = facingHalf(-dT), wantPhi = facingHalf(-dP);
                const int32_t qf = S[size_t(q)].firstChild;
                for (int cc = 0; cc < 4; ++cc) {
                    if ((wantTheta != -1 && (cc >> 1) != wantTheta) || (wantPhi != -1 && (cc & 1) != wantPhi)) {
                        continue;
                    }
                    linkToward(qf + cc, -dT, -dP, opposite(slot), ci);
                }
            }
        }
    }
}

void SampleSet::linkToward(int32_t node, int dTheta, int dPhi, int slot, int32_t target)
{
    std::vector<GatherSample>& S = *samples;
    S[size_t(node)].neighbours[slot] = target;
    // A square smaller than the target can have it at a corner as well as across its side. The
    // point just outside each corner on that side tells whether that diagonal slot belongs to the
    // target too.
    if (S[size_t(node)].depth > S[size_t(target)].depth) {
        int diagonals[2][2];
        int count = 0;
        if (dTheta == 0) {
            diagonals[count][0] = -1, diagonals[count][1] = dPhi, ++count;
            diagonals[count][0] = 1, diagonals[count][1] = dPhi, ++count;
        } else if (dPhi == 0) {
            diagonals[count][0] = dTheta, diagonals[count][1] = -1, ++count;
            diagonals[count][0] = dTheta, diagonals[count][1] = 1, ++count;
        }
        const GatherSample& n = S[size_t(node)];
        for (int i = 0; i < count; ++i) {
            const int a = diagonals[i][0], b = diagonals[i][1];
            const int32_t theta = a < 0 ? n.thetaPos - 1 : n.thetaPos + n.size;
            const int32_t phi = wrapPhi(b < 0 ? n.phiPos - 1 : n.phiPos + n.size);
            if (theta >= 0 && theta < kTopSize * int32_t(thetaCount) && inside(target, theta, phi)) {
                S[size_t(node)].neighbours[slotOf(a, b)] = target;
            }
        }
    }
    const int32_t first = S[size_t(node)].firstChild;
    if (first == -1) {
        return;
    }
    const int wantTheta = facingHalf(dTheta), wantPhi = facingHalf(dPhi);
    for (int c = 0; c < 4; ++c) {
        if ((wantTheta != -1 && (c >> 1) != wantTheta) || (wantPhi != -1 && (c & 1) != wantPhi)) {
            continue;
        }
        linkToward(first + c, dTheta, dPhi, slot, target);
    }
}

// Replaces p by its four children in the cell's error, running totals and leaf heap, once all four
// have results.
void SampleSet::finishChildren(int32_t p)
{
    std::vector<GatherSample>& S = *samples;
    const int32_t top = S[size_t(p)].cell;
    addToCellError(top, -S[size_t(p)].error);
    const float wp = levelArea(S[size_t(p)].depth), wc = levelArea(S[size_t(p)].depth + 1);
    {
        // A copy, because p may be the top-level cell itself, whose record is changed here.
        const GatherSample parent = S[size_t(p)];
        GatherSample& t = S[size_t(top)];
        for (int c = 0; c < 3; ++c) {
            // For p at depth 1 with radiance 0.8 this takes out 0.2. Children of 0.4, 0.4, 0.8 and
            // 0.8 then put back 2.4 / 16 = 0.15.
            t.radiance[c] -= parent.radiance[c] * wp;
        }
        t.distance -= parent.distance * wp;
        t.occlusion -= parent.occlusion * wp;
    }
    float sums[5] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    const int32_t first = S[size_t(p)].firstChild;
    for (int k = 0; k < 4; ++k) {
        // Raising lets the new results increase the errors of leaves outside p, in other cells
        // too.
        evaluate(first + k, true);
        const GatherSample& c = S[size_t(first + k)];
        sums[0] += c.radiance[0];
        sums[1] += c.radiance[1];
        sums[2] += c.radiance[2];
        sums[3] += c.distance;
        sums[4] += c.occlusion;
        S[size_t(top)].flags |= c.flags;
    }
    GatherSample& t = S[size_t(top)];
    for (int c = 0; c < 3; ++c) {
        t.radiance[c] += sums[c] * wc;
    }
    t.distance += sums[3] * wc;
    t.occlusion += sums[4] * wc;
    SampleHeap& cellHeap = (*cellHeaps)[size_t(top)];
    // Only squares below the top level are in a leaf heap. A split cell stays in the cell heap,
    // ranked by the sum of its leaves.
    if (S[size_t(p)].parent != -1) {
        cellHeap.remove(p);
        S[size_t(p)].heapPos = -1;
    }
    // Children of size 1 cannot be split and stay out of the heap. The others enter only now,
    // after evaluate() has set the errors that order them.
    if (S[size_t(p)].size > 2) {
        for (int k = 0; k < 4; ++k) {
            cellHeap.push(first + k);
        }
    }
}

} // namespace zr
