// What the render bias changes. A ray leaves its surface `bias` off it, so
// it passes whatever lies nearer (another surface facing it, the far side
// of a part thinner than the bias, a light hung closer), and it starts
// beside where it should: across a shadow's edge, or where a surface near
// the model is seen from elsewhere than from the model (the ground beside
// a box a few biases across). Where neither changes what a surface's
// points see, the bias changes nothing, however large it is against the
// instance (a box 0.9 across alone bakes the same at 0.005 as at 0.002);
// the size of an instance's box only says where to look.
#pragma once

#include <vector>

namespace zr {

class Instance;
class Scene;

// A bias past this share of an instance's diagonal may pass what lies
// beside it, and is looked into; the figure advised is this share. Measured
// on the example drawn at 2^-10 of its size, against it as it is, by direct
// light: at 0.002 every face of its light map, vertex and point cloud bakes
// is within 0.2 %, of its RNM maps and camera image within 2.3 %; at 0.005
// an RNM face is 13 % too bright, at 0.01 26 %.
constexpr double LARGE_BIAS_SHARE = 0.005;
constexpr double ADVISED_BIAS_SHARE = 0.002;

// The figure to set for a bias that must stay under ADVISED_BIAS_SHARE of
// `across`: two significant digits, rounded down, so that the figure given
// passes.
double advisedBias(double across);

// An instance the bias changes what is seen from, and the bias to set for
// it (two significant digits, rounded down).
struct BiasReach {
    const Instance* instance;
    double advised;
};

// The instances of `candidates` the bias is large against, judged from up
// to a few hundred points spread over each one's area, each at most once,
// where it changes what those points see:
// - within `bias` along their normals (either side, past a twentieth of it
//   or a thousandth of their diagonal, whichever is less: a surface they
//   rest on is not passed) lies another surface or a part of their own, or
//   a light of the scene lies within `bias` (the figure: ADVISED_BIAS_SHARE
//   of the diagonal);
// - seen from the bias and from next to the surface, a point or area light
//   is hidden from one and not the other (a shadow's edge passed), or a
//   surface lies within the instance's diagonal, where the bias moves what
//   is seen of it by a share of the instance (the ground beside a small
//   box): where the light these change is estimated past 1 % on a side of
//   the instance across a shadow's edge, or past 2 % by a near surface
//   (which counts what lies near, not how much of it the bias brings into
//   view: small against the bake where the bias is a small share of the
//   instance), the figure brings
//   the estimate to a quarter of a percent.
// One index over the scene's triangles serves every instance: the cost per
// instance is its points' rays, whatever the scene around it.
std::vector<BiasReach> instancesTheBiasPasses(
    const Scene& scene, const std::vector<const Instance*>& candidates, float bias);

} // namespace zr
