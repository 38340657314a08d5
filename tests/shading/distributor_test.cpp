// Hemisphere distributors: grid sizes, weights, the shared cache and the
// distribution of their cell samples.
#include "platform/random.h"
#include "platform/thread.h"
#include "shading/distributor.h"
#include "shading/sampleset.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <vector>

namespace {

using namespace zr;

const float PI = 3.14159265f;

TEST(Distributor, GridSizes)
{
    // Each case holds the request, the theta count and the phi count. The numbers fit theta =
    // sqrt(n / pi) rounded, at least 1, and phi = pi x theta rounded: 256 gives 9.03, so 9, then
    // 28.3, so 28. The grid therefore only approximates the request: 256 yields 252 cells and 100
    // yields 114.
    const uint32_t cases[][3] = {{0, 1, 3}, {1, 1, 3}, {3, 1, 3}, {16, 2, 6}, {64, 5, 16}, {100, 6, 19}, {128, 6, 19},
        {256, 9, 28}, {1024, 18, 57}};
    DistributorCache cache;
    for (uint32_t kind = 0; kind < 2; ++kind) {
        for (const auto& c : cases) {
            const Distributor* d = cache.get(kind, PI, c[0]);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->getThetaCount(), c[1]) << c[0];
            EXPECT_EQ(d->getPhiCount(), c[2]) << c[0];
            EXPECT_EQ(d->cellCount, c[1] * c[2]);
            EXPECT_EQ(d->cells.size(), size_t(d->cellCount));
        }
    }
}

TEST(Distributor, WeightsSumToTheSolidAngle)
{
    DistributorCache cache;
    for (uint32_t kind = 0; kind < 2; ++kind) {
        for (float angle : {PI, 2.0f * PI, PI / 2.0f, 0.3f}) {
            const Distributor* d = cache.get(kind, angle, 200);
            double sum = 0.0;
            for (const DistributorCell& c : d->cells) {
                sum += c.weight;
                EXPECT_NEAR(c.direction.x * c.direction.x + c.direction.y * c.direction.y +
                        c.direction.z * c.direction.z,
                    1.0f, 1e-5f);
            }
            EXPECT_NEAR(sum, d->solidAngle, 1e-4 * d->solidAngle) << kind << " " << angle;
            // The angle is the full opening of the cone, hence the half angle in the cosine: PI
            // gives a hemisphere of 2 pi and 2 PI the whole sphere of 4 pi.
            EXPECT_NEAR(d->solidAngle, 2.0f * PI * (1.0f - std::cos(angle / 2.0f)), 1e-5f);
        }
    }
}

TEST(DistributorCache, SharesByKindCountAndWholeDegrees)
{
    DistributorCache cache;
    const float degree = PI / 180.0f;
    const Distributor* a = cache.get(1, 90.3f * degree, 64);
    // 90.3 and 90.7 degrees both cut down to 90 and share one distributor; rounding to the nearest
    // degree would separate them. Callers get the distributor of whichever angle asked first.
    EXPECT_EQ(cache.get(1, 90.7f * degree, 64), a);
    EXPECT_NE(cache.get(0, 90.3f * degree, 64), a);
    EXPECT_NE(cache.get(1, 90.3f * degree, 65), a);
    // 0 and 360 degrees share a key word but not a distributor.
    const Distributor* closed = cache.get(1, 0.0f, 64);
    const Distributor* sphere = cache.get(1, 2.0f * PI, 64);
    EXPECT_NE(closed, sphere);
    EXPECT_EQ(closed->key, sphere->key);
    // The scale is 1 - cos(angle / 2), the height of the cap on the unit sphere: 2 for the full
    // sphere and 0 for a closed cone.
    EXPECT_FLOAT_EQ(sphere->scale, 2.0f);
    EXPECT_FLOAT_EQ(closed->scale, 0.0f);
    // Beyond 2 pi and below 0 clamp.
    EXPECT_EQ(cache.get(1, 10.0f, 64), sphere);
    EXPECT_EQ(cache.get(1, -1.0f, 64), closed);
    // Comparisons with NaN are false, so the clamp has to be arranged to send NaN to 0 and not let
    // it through into the key.
    EXPECT_EQ(cache.get(1, std::nanf(""), 64), closed);
    // Five entries: the 90 degree one, its variant of kind 0, its variant with count 65, the
    // closed cone and the sphere. The clamped requests added none.
    EXPECT_EQ(cache.size(), 5u);
}

TEST(DistributorCache, RefusesUnknownKindsAndClampsHugeCounts)
{
    DistributorCache cache;
    zrtest::StdoutCapture capture;
    EXPECT_EQ(cache.get(2, PI, 64), nullptr);
    const Distributor* huge = cache.get(1, PI, 600000);
    const Distributor* limit = cache.get(1, PI, DistributorCache::MAX_COUNT);
    const std::string& text = capture.text();
    EXPECT_NE(text.find("[ERROR]    getDistributor(): Distributor type not found"), std::string::npos);
    EXPECT_NE(text.find("[WARNING]  getDistributor(): cell count 600000 too large, using 524287"), std::string::npos);
    EXPECT_EQ(huge, limit);
    // The refused kind leaves no entry behind, and the clamped request shares the entry of
    // MAX_COUNT.
    EXPECT_EQ(cache.size(), 1u);
}

TEST(Distributor, CellIndexOfEquiarealOnly)
{
    DistributorCache cache;
    const Distributor* ea = cache.get(1, PI, 256);
    EXPECT_EQ(ea->getCellIndex(Vec3<float>(0.0f, 0.0f, 1.0f)), 0u);
    // Straight down lies outside this hemisphere and is clamped to the last theta ring. Cells are
    // numbered ring by ring, so that ring starts at 252 - 28 = 224.
    EXPECT_EQ(ea->getCellIndex(Vec3<float>(0.0f, 0.0f, -1.0f)), ea->cellCount - ea->getPhiCount());
    for (uint32_t i = 0; i < ea->cellCount; ++i) {
        EXPECT_EQ(ea->getCellIndex(ea->cells[i].direction), i);
    }
    const Distributor* cw = cache.get(0, PI, 256);
    zrtest::StdoutCapture capture;
    EXPECT_EQ(cw->getCellIndex(Vec3<float>(0.5f, 0.5f, 0.7f)), 0u);
    EXPECT_NE(capture.text().find("getCellIndex() not implemented for chosen distributor"), std::string::npos);
}

// Runs a body on a thread of the thread layer.
class BodyThread : public ZRThread {
public:
    explicit BodyThread(std::function<void()> body_) : ZRThread(&data), body(std::move(body_)) {}
    // Joins here because body and data are destroyed right after this destructor body, and the
    // thread may still be using them.
    ~BodyThread() override { join(); }
    void run() override { body(); }

private:
    TLSData data;
    std::function<void()> body;
};

TEST(DistributorCache, ThreadsBuildEachKeyOnce)
{
    DistributorCache cache;
    std::vector<std::vector<const Distributor*>> seen(8);
    {
        // Leaving this scope destroys the threads and so joins them; the cache and the results are
        // read only after that.
        std::vector<std::unique_ptr<BodyThread>> threads;
        for (size_t t = 0; t < 8; ++t) {
            threads.emplace_back(new BodyThread([&cache, &seen, t]() {
                SampleSetList list;
                for (int round = 0; round < 3; ++round) {
                    for (uint32_t k = 0; k < 20; ++k) {
                        // Each thread starts at a different key, for example thread 5 runs 5 to 19
                        // and then 0 to 4, so the threads meet on the same keys in different
                        // orders. The counts 16 + key keep all 20 requests distinct.
                        const uint32_t key = (k + uint32_t(t)) % 20;
                        const Distributor* d = round == 0 ? cache.get(key % 2, PI, 16 + key)
                                                          : list.findDistributor(cache, key % 2, PI, 16 + key);
                        if (round == 2) {
                            // Each thread writes just its own vector, and the outer one was sized
                            // beforehand, so no lock is needed.
                            seen[t].push_back(d);
                        }
                    }
                }
            }));
        }
        for (auto& thread : threads) {
            thread->start();
        }
    }
    EXPECT_EQ(cache.size(), 20u);
    std::set<const Distributor*> distinct;
    for (const auto& s : seen) {
        distinct.insert(s.begin(), s.end());
    }
    // Eight threads recorded 20 pointers each; had any key been built twice, more than 20 distinct
    // ones would remain.
    EXPECT_EQ(distinct.size(), 20u);
}

// Chi-square of directions against a density over 10 x 16 bins that do not
// line up with the 9 x 28 cells of a 256 request.
struct ChiSquareCase {
    const char* name;
    uint32_t kind;
    float cone;
};

double chiSquare(const ChiSquareCase& c, bool throughSampleSet)
{
    DistributorCache cache;
    const Distributor* d = cache.get(c.kind, c.cone, 256);
    SampleSetList list;
    // Fixed seeds here and for the cell picks make the statistic the same on every run, so the
    // test does not fail by chance.
    RandomGenerator rng(12345);
    SampleSet set;
    // Through the set, the cells come in the order a gather of one ray a
    // cell traces them, set after set.
    if (throughSampleSet) {
        set.create(c.kind, c.cone, 256, 0, rng, list);
        d = set.distributor;
    }
    std::mt19937 cells(777);
    // The upper bound is inclusive and read from the distributor in use, so this has to follow the
    // switch to the one owned by the set.
    std::uniform_int_distribution<uint32_t> pick(0, d->cellCount - 1);
    const int thetaBins = 10, phiBins = 16, total = 200000;
    // Turns the phi bins so that their edges do not fall on the cell edge at phi = 0.
    const double phiOffset = 0.37;
    std::vector<int> counts(size_t(thetaBins * phiBins), 0);
    for (int n = 0; n < total; ++n) {
        Vec3<float> v;
        const uint32_t cell = pick(cells);
        if (throughSampleSet) {
            if (set.isComplete()) {
                set.release();
                set.create(c.kind, c.cone, 256, 0, rng, list);
            }
            v = set.jitteredDirection(false);
            const float black[3] = {0.0f, 0.0f, 0.0f};
            set.adaptiveGather(black, 0.0f, 1.0f, 0);
        } else {
            d->sampleCell(v, rng, cell);
        }
        // Cosine weighting is uniform in sin^2 theta; equal area in z.
        const double z = std::max(-1.0, std::min(1.0, double(v.z)));
        // Maps the direction to 0..1 so that each theta bin expects the same share. For equal
        // area, z runs from 1 down to 1 - scale; on the full sphere z = -1 gives 2 / 2 = 1.
        const double u = c.kind == 0 ? 1.0 - z * z : (1.0 - z) / d->scale;
        int tb = int(u * thetaBins);
        // u can reach exactly 1, which would give bin 10 of 0 to 9.
        tb = std::max(0, std::min(thetaBins - 1, tb));
        double phi = std::atan2(double(v.y), double(v.x)) + phiOffset;
        // atan2 returns -pi to pi; adding 4 pi first keeps the operand of fmod positive, so the
        // result is not negative.
        phi = std::fmod(phi + 4.0 * 3.141592653589793, 2.0 * 3.141592653589793);
        int pb = int(phi / (2.0 * 3.141592653589793) * phiBins);
        pb = std::max(0, std::min(phiBins - 1, pb));
        ++counts[size_t(tb * phiBins + pb)];
    }
    if (throughSampleSet) {
        // The loop can end in the middle of a set: with 252 cells, 200000 draws make 793 full sets
        // and 164 more. The last set is therefore released here.
        set.release();
    }
    // 200000 / 160 = 1250 hits expected in each bin.
    const double expected = double(total) / (thetaBins * phiBins);
    double chi = 0.0;
    for (int k : counts) {
        chi += (k - expected) * (k - expected) / expected;
    }
    return chi;
}

TEST(Distributor, ChiSquareOfCellSamples)
{
    // The cosine kind appears with PI alone because its mapping 1 - z x z reaches 1 at the
    // equator; a narrower cone would leave the outer bins empty.
    const ChiSquareCase cases[] = {{"cosine hemisphere", 0, PI}, {"equiareal hemisphere", 1, PI},
        {"equiareal sphere", 1, 2.0f * PI}, {"equiareal 90 degrees", 1, PI / 2.0f}};
    for (const ChiSquareCase& c : cases) {
        // 159 degrees of freedom: 220 is the 0.1 % tail.
        EXPECT_LT(chiSquare(c, false), 220.0) << c.name;
        EXPECT_LT(chiSquare(c, true), 220.0) << c.name << " through the sample set";
    }
}

} // namespace
