// Gather sample sets: one record per distributor cell, refined adaptively
// into a quadtree of squares where neighbouring results differ. The rays
// that shape the tree are a pilot: once it is built, every leaf is traced
// again with a fresh ray and only those enter the estimate, since a result
// that decided its own square's split would bias the mean. A budget that
// leaves no room for a split gets no pilot: one fresh ray a cell, which
// nothing data-dependent chose. Bulky arrays live in storages borrowed
// last-in first-out from a per-thread list.
#pragma once

#include "platform/densematrix.h"
#include "platform/vec.h"

#include <cstdint>
#include <vector>

namespace zr {

class Distributor;
class DistributorCache;
class RandomGenerator;
struct SampleSetStorage;

// Positions and sizes are fixed point, 1024 units per top-level cell; phi
// wraps, theta does not.
struct GatherSample {
    int32_t parent;
    int32_t firstChild;
    int32_t depth;
    int32_t phiPos;
    int32_t thetaPos;
    // Slots (dtheta, dphi): (-1,-1) (-1,0) (-1,+1) (0,+1) (+1,+1) (+1,0)
    // (+1,-1) (0,-1); -1 beyond the grid in theta.
    int32_t neighbours[8];
    int32_t size;
    // The top-level cell containing the square.
    int32_t cell;
    uint32_t count;
    float radiance[3];
    float occlusion;
    float distance;
    // Refinement priority.
    float error;
    // Bit 0: a result is stored; the rest are the caller's hit flags.
    uint8_t flags;
    // The jittered point the square's ray went through, -1 when none.
    int32_t sampleThetaPos;
    int32_t samplePhiPos;
    // 1-based position in the heap holding it, -1 in none.
    int32_t heapPos;
    uint8_t stale;
};

// A 1-based binary max-heap of sample indices keyed by their error; entry 0
// is a placeholder.
class SampleHeap {
public:
    explicit SampleHeap(std::vector<GatherSample>* samples_ = nullptr) : samples(samples_), entries(1, -1) {}

    void reset() { entries.assign(1, -1); }
    bool empty() const { return entries.size() <= 1; }
    int32_t top() const { return entries[1]; }
    int32_t size() const { return int32_t(entries.size()) - 1; }
    // Appends and sifts up.
    void push(int32_t sample);
    // Re-sifts a sample whose key went from `oldKey` to its current error.
    void update(int32_t sample, float oldKey);
    // Moves the last entry into the sample's place and sifts it down.
    void remove(int32_t sample);
    void siftDown(int32_t position);
    void siftUp(int32_t position);

    std::vector<GatherSample>* samples;
    std::vector<int32_t> entries;

private:
    float key(int32_t position) const { return (*samples)[size_t(entries[size_t(position)])].error; }
    void swapEntries(int32_t a, int32_t b);
};

// The grid's fixed-point scale and counts, read by the subdivision.
struct SampleTree {
    int32_t scale = 1024;
    int32_t phiCount = 0;
    int32_t thetaCount = 0;
};

struct SampleSetStorage {
    SampleSetStorage() : heap(&samples) {}
    SampleSetStorage(const SampleSetStorage&) = delete;
    SampleSetStorage& operator=(const SampleSetStorage&) = delete;

    std::vector<GatherSample> samples;
    SampleHeap heap;
    SampleTree tree;
    std::vector<SampleHeap> cellHeaps;
};

// One thread's storages, lent out last-in first-out, and the thread's memo
// of recently used distributors, which spares the cache's lock.
class SampleSetList {
public:
    SampleSetList() { init(); }
    ~SampleSetList() { clear(); }
    SampleSetList(const SampleSetList&) = delete;
    SampleSetList& operator=(const SampleSetList&) = delete;

    void init();
    // Deletes every storage; inUse is left as it is.
    void clear();

    // The distributor of the cache, through the memo.
    const Distributor* findDistributor(DistributorCache& cache, uint32_t type, float coneAngle, uint32_t count);

    std::vector<SampleSetStorage*> storages;
    int32_t inUse = 0;

private:
    struct Memo {
        DistributorCache* cache;
        uint32_t type;
        uint32_t count;
        uint32_t degrees;
        const Distributor* distributor;
    };
    static constexpr int MEMO_SIZE = 8;
    Memo memo[MEMO_SIZE];
    int memoNext = 0;
};

// Rows of basis function values, sample i at columns i: element (j, i) is
// function j at sample i.
using BasisTable = DenseMatrix;

inline uint32_t getBasisSize(const BasisTable& table)
{
    uint32_t rows = 0, cols = 0;
    table.getSize(rows, cols);
    return rows;
}

// A value object on the caller's stack; see the calling order in gather.
class SampleSet {
public:
    // Selects the distributor (kind 0 cosine weighted, 1 equiareal; an
    // unknown kind falls back to the cosine-weighted one), borrows a storage
    // and lays one top-level sample on each cell. The gather then traces at
    // most max(cells, rayBudget) rays, pilot and fresh together: below two
    // rays a cell plus a split's, one fresh ray a cell and no pilot; above,
    // the pilot refines until the fresh rays of its leaves would no longer
    // fit, and a pilot that finds nothing to split leaves two rays a cell.
    void create(uint32_t type, float coneAngle, uint32_t count, uint32_t rayBudget, RandomGenerator& rng,
        SampleSetList& list);
    // Gives the storage back; pairs with create, in reverse order.
    void release();

    // The sample whose result is due; only while the set is not complete.
    int32_t getTotalIndex() const { return childCursor == -1 ? current : (*samples)[size_t(current)].firstChild + childCursor; }
    bool isComplete() const { return current == -1; }
    // Whether the due ray enters the estimate (a fresh ray) rather than
    // only shaping the tree (a pilot ray).
    bool isFreshRayDue() const { return current != -1 && freshPass; }
    // The square whose children's pilot rays are due, -1 when none.
    int32_t splittingSquare() const { return current == -1 || childCursor == -1 ? -1 : current; }
    // The results stored so far: the rays the gather traced.
    uint32_t raysTraced() const { return resultsStored; }
    // Stores the due sample's result and chooses the next due sample.
    void adaptiveGather(const float radiance[3], float occlusion, float distance, uint8_t flags);

    // The due sample jittered by two draws of rng (theta, then phi), its
    // position stored in the sample; the direction at it, mapped through
    // the frame and normalised when asked.
    Vec3<float> jitteredDirection(bool worldSpace);
    Vec3<float> cellCenterDirection(bool worldSpace) const;
    void cellEdgeVectors(bool worldSpace, Vec3<float>& phiEdge, Vec3<float>& thetaEdge) const;
    // x row0 + y row1 + z row2.
    Vec3<float> toFrame(const Vec3<float>& local) const;

    // Statistics over the top-level records.
    float* meanRadiance(float out[3], bool weighted) const;
    float meanOcclusion(float scale, float contrast, bool weighted) const;
    float harmonicMeanDistance() const;
    float minDistance(uint8_t mask) const;
    void accumulate(const Vec3<float>& direction, const float colour[3], float occlusion, float distance,
        uint8_t flags);
    void irradianceGradients(float E, float translational[3], float rotational[3]) const;
    void radianceGradients(const BasisTable& basis, std::vector<float>& outX, std::vector<float>& outY) const;
    void computeRGBBasisCoefficients(const BasisTable& basis, std::vector<float>& outR, std::vector<float>& outG,
        std::vector<float>& outB) const;
    // Projection of the top-level results on the table's rows; channel -1
    // is the luminance, 0 to 2 red to blue, anything else red.
    void computeBasisCoefficients(std::vector<float>& out, const BasisTable& basis, int channel) const;

    const Distributor* distributor = nullptr;
    uint32_t phiCount = 0;
    uint32_t thetaCount = 0;
    RandomGenerator* rng = nullptr;
    Vec3<float> frame[3];
    std::vector<GatherSample>* samples = nullptr;
    SampleHeap* heap = nullptr;
    SampleTree* tree = nullptr;
    std::vector<SampleHeap>* cellHeaps = nullptr;
    float thetaScale = 0.0f;
    float phiScale = 0.0f;
    SampleSetList* list = nullptr;
    SampleSetStorage* storage = nullptr;

private:
    uint32_t resultsStored = 0;
    int32_t current = -1;
    int32_t childCursor = -1;
    uint32_t rayBudget = 0;
    // The tree's leaves so far, each owed a fresh ray.
    uint32_t leafCount = 0;
    // Whether the tree is built and its leaves' fresh rays are being traced.
    bool freshPass = false;

    bool pilotSpent() const;
    void beginFreshPass();
    void nextLeaf(size_t from);
    void sumLeaves();
    bool startRefinement();
    void stepRefinement();
    void chooseNext();
    void evaluate(int32_t n, bool raise);
    void collectNeighbourLeaves(int32_t n, float& D, bool raise);
    void visitFacing(int32_t m, int32_t n, int dTheta, int dPhi, float& D, bool raise);
    void compareLeaf(int32_t n, int32_t leaf, float& D, bool raise);
    void subdivide(int32_t p);
    void linkToward(int32_t node, int dTheta, int dPhi, int slot, int32_t target);
    void finishChildren(int32_t p);
    void addToCellError(int32_t cell, float delta);
    bool inside(int32_t square, int32_t theta, int32_t phi) const;
    int32_t wrapPhi(int32_t phi) const;
};

} // namespace zr
