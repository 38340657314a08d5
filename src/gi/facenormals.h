// Cache samples read from XML point cloud files come without their face
// normal, which the lookups use; this rebuilds it after every cache load.
#pragma once

namespace zr {

class PointCloud;

// Every sample whose face normal is zero gets one: a radiance sample the
// normal of its frame, ugrad x vgrad (right-handed), an irradiance sample
// its normalised shading normal (the two agree on flat faces). Other kinds
// and samples with a face normal are left alone.
void rebuildFaceNormals(PointCloud& cloud);

} // namespace zr
