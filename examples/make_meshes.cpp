// Writes the temporary mesh files of the example room: room.qtm (version 1,
// groups "white", "red" and "green"), tallBox.qtm (version 2 with vertex
// colours) and shortBox.qtm (version 2), each with the UV sets "map1" and
// "lightmap". In "map1" every face is a chart of its own on a 3 x 3 grid of
// 85-texel cells of a 256-texel map, inset by 4 texels, each mesh on the same
// grid. The three meshes are baked into one light map, so in "lightmap" their
// 15 faces share one 4 x 4 grid of 64-texel cells, inset by 8 texels: charts
// lie 16 texels apart, more than twice the 6 texels that the bake's edge
// dilation (5) and bilinear fill (1) grow each chart by.
//
//   make_meshes <directory> [<n>]
//
// With n (1 to 4096, default 1) every face is split into n x n quads, two
// triangles each, whose vertices and UVs are the bilinear blend of the face's
// corners: the same geometry and the same light map at 30 n^2 triangles, for
// timing the bake at scale. n = 1 writes the committed files.
//
// Exits with 1 when n is invalid or a file cannot be written completely.
#include "sceneio/tempmesh.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using zr::qtm::QuarnTempMeshBase;

struct Point {
    float x, y, z;
};

struct Face {
    std::string material;
    // Counter-clockwise seen from the side the normal points to.
    Point corners[4];
    Point normal;
};

struct Mesh {
    uint32_t version;
    std::string name;
    bool colors;
    Point boundsMin, boundsMax;
    std::vector<Face> faces;
};

// Keeps the largest mesh's counts far below the 2^31 the reader accepts.
constexpr uint32_t MAX_SUBDIVISIONS = 4096;

// Corner `corner` of the chart in cell `index` of a grid of `columns`
// columns: texel units over 256, exact in float.
void cellUV(size_t index, size_t columns, float cell, float inset, int corner, float uv[2])
{
    const float size = cell - 2.0f * inset;
    const float u0 = float(index % columns) * cell + inset;
    const float v0 = float(index / columns) * cell + inset;
    uv[0] = u0 + ((corner == 1 || corner == 2) ? size : 0.0f);
    uv[1] = v0 + ((corner == 2 || corner == 3) ? size : 0.0f);
}

// The "map1" chart of face `index` of its mesh.
void chartUV(size_t index, int corner, float uv[2])
{
    cellUV(index, 3, 85.0f / 256.0f, 4.0f / 256.0f, corner, uv);
}

// The "lightmap" chart of face `index` of all three meshes, counted over them.
void lightmapUV(size_t index, int corner, float uv[2])
{
    cellUV(index, 4, 64.0f / 256.0f, 8.0f / 256.0f, corner, uv);
}

// The blend of the values a, b, c, d at corners 0 to 3 of a face, at s along
// the edge from corner 0 to 1 and t along the edge from corner 0 to 3. At a
// corner every other weight is zero, so corners keep their exact values.
float bilinear(float a, float b, float c, float d, double s, double t)
{
    return float((1 - s) * (1 - t) * a + s * (1 - t) * b + s * t * c + (1 - s) * t * d);
}

// The index of grid vertex (i, j) of a face's (n + 1) x (n + 1) vertices,
// counted from the face's first vertex. Rows alternate their direction so
// that an unsplit face keeps its corners in the order 0, 1, 2, 3.
uint32_t gridVertex(uint32_t n, uint32_t i, uint32_t j)
{
    return j * (n + 1) + (j % 2 == 0 ? i : n - i);
}

// `firstChart` is the light-map cell of the mesh's first face.
bool writeMesh(const std::string& path, const Mesh& mesh, size_t firstChart, uint32_t n)
{
    zr::qtm::TempMeshFile file;
    if (!file.open(path, true)) {
        std::fprintf(stderr, "Cannot create %s\n", path.c_str());
        return false;
    }
    QuarnTempMeshBase* writer = nullptr;
    if (mesh.version == 1)
        writer = new zr::qtm::QuarnTempMeshV1;
    else
        writer = new zr::qtm::QuarnTempMeshV2;
    file.mesh = writer;
    writer->bind(file);
    writer->name = mesh.name;
    const uint32_t faceVertices = (n + 1) * (n + 1);
    writer->vertexCount = uint32_t(mesh.faces.size()) * faceVertices;
    writer->uvSetNames = {"map1", "lightmap"};
    writer->setVertexColors(mesh.colors);
    // One group per run of faces of one material, in face order.
    std::vector<std::vector<uint32_t>> groupFaces;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        if (writer->groups.empty() || writer->groups.back().materialName != mesh.faces[f].material) {
            writer->groups.push_back({mesh.faces[f].material, 0});
            groupFaces.emplace_back();
        }
        writer->groups.back().triangleCount += 2 * n * n;
        groupFaces.back().push_back(uint32_t(f));
    }
    const Point b[2] = {mesh.boundsMin, mesh.boundsMax};
    for (int i = 0; i < 2; ++i) {
        float* target = i == 0 ? writer->boundsMin : writer->boundsMax;
        target[0] = b[i].x;
        target[1] = b[i].y;
        target[2] = b[i].z;
    }
    writer->writeHeader();
    const float height = mesh.boundsMax.y - mesh.boundsMin.y;
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        const Face& face = mesh.faces[f];
        // The corners' records: position, normal, an empty tangent frame
        // (left to the renderer) and the vertex colour, which brightens
        // towards the top: 0.5 at the bottom, 1.0 at the top.
        float corner[4][16];
        float cornerUV[4][2], cornerLightmapUV[4][2];
        for (int k = 0; k < 4; ++k) {
            const Point& p = face.corners[k];
            const float shade = (p.y - mesh.boundsMin.y) == height ? 1.0f : 0.5f;
            const float vertex[16] = {p.x, p.y, p.z, face.normal.x, face.normal.y, face.normal.z, 0, 0, 0, 0, 0,
                0, shade, shade, shade, 1.0f};
            std::copy(vertex, vertex + 16, corner[k]);
            chartUV(f, k, cornerUV[k]);
            lightmapUV(firstChart + f, k, cornerLightmapUV[k]);
        }
        for (uint32_t j = 0; j <= n; ++j) {
            for (uint32_t step = 0; step <= n; ++step) {
                const uint32_t i = j % 2 == 0 ? step : n - step;
                const double s = double(i) / n, t = double(j) / n;
                float vertex[16];
                for (int c = 0; c < 16; ++c)
                    vertex[c] = bilinear(corner[0][c], corner[1][c], corner[2][c], corner[3][c], s, t);
                writer->writeVertex(vertex);
                float uv[2], lightmap[2];
                for (int c = 0; c < 2; ++c) {
                    uv[c] = bilinear(cornerUV[0][c], cornerUV[1][c], cornerUV[2][c], cornerUV[3][c], s, t);
                    lightmap[c] = bilinear(cornerLightmapUV[0][c], cornerLightmapUV[1][c],
                        cornerLightmapUV[2][c], cornerLightmapUV[3][c], s, t);
                }
                writer->writeUV(uv);
                writer->writeUV(lightmap);
            }
        }
    }
    for (const std::vector<uint32_t>& faces : groupFaces) {
        for (uint32_t f : faces) {
            const uint32_t base = f * faceVertices;
            for (uint32_t j = 0; j < n; ++j) {
                for (uint32_t i = 0; i < n; ++i) {
                    const uint32_t v0 = base + gridVertex(n, i, j), v1 = base + gridVertex(n, i + 1, j);
                    const uint32_t v2 = base + gridVertex(n, i + 1, j + 1), v3 = base + gridVertex(n, i, j + 1);
                    const uint32_t first[3] = {v0, v1, v2};
                    const uint32_t second[3] = {v0, v2, v3};
                    writer->writeTriangle(first);
                    writer->writeTriangle(second);
                }
            }
        }
    }
    if (!file.close()) {
        std::fprintf(stderr, "Failed to write %s\n", path.c_str());
        return false;
    }
    return true;
}

// The inside of a 2 x 2 x 2 room standing on y = 0, open towards +z.
Mesh room()
{
    Mesh m{1, "room", false, {-1.0f, 0.0f, -1.0f}, {1.0f, 2.0f, 1.0f}, {}};
    m.faces.push_back({"white", {{-1, 0, 1}, {1, 0, 1}, {1, 0, -1}, {-1, 0, -1}}, {0, 1, 0}});     // floor
    m.faces.push_back({"white", {{-1, 2, -1}, {1, 2, -1}, {1, 2, 1}, {-1, 2, 1}}, {0, -1, 0}});    // ceiling
    m.faces.push_back({"white", {{-1, 0, -1}, {1, 0, -1}, {1, 2, -1}, {-1, 2, -1}}, {0, 0, 1}});   // back
    m.faces.push_back({"red", {{-1, 0, 1}, {-1, 0, -1}, {-1, 2, -1}, {-1, 2, 1}}, {1, 0, 0}});     // left
    m.faces.push_back({"green", {{1, 0, -1}, {1, 0, 1}, {1, 2, 1}, {1, 2, -1}}, {-1, 0, 0}});      // right
    return m;
}

// A box standing on y = 0 around the y axis, without its bottom face.
Mesh box(uint32_t version, const std::string& name, bool colors, float half, float height)
{
    const float h = half, t = height;
    Mesh m{version, name, colors, {-h, 0.0f, -h}, {h, t, h}, {}};
    m.faces.push_back({"white", {{-h, t, h}, {h, t, h}, {h, t, -h}, {-h, t, -h}}, {0, 1, 0}});   // top
    m.faces.push_back({"white", {{-h, 0, h}, {h, 0, h}, {h, t, h}, {-h, t, h}}, {0, 0, 1}});     // front
    m.faces.push_back({"white", {{h, 0, -h}, {-h, 0, -h}, {-h, t, -h}, {h, t, -h}}, {0, 0, -1}}); // back
    m.faces.push_back({"white", {{-h, 0, -h}, {-h, 0, h}, {-h, t, h}, {-h, t, -h}}, {-1, 0, 0}}); // left
    m.faces.push_back({"white", {{h, 0, h}, {h, 0, -h}, {h, t, -h}, {h, t, h}}, {1, 0, 0}});     // right
    return m;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: make_meshes <directory> [<n>]\n");
        return 1;
    }
    uint32_t n = 1;
    if (argc == 3) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || errno != 0 || value < 1 || value > long(MAX_SUBDIVISIONS)) {
            std::fprintf(stderr, "Invalid subdivision count %s: expected a whole number from 1 to %u\n", argv[2],
                MAX_SUBDIVISIONS);
            return 1;
        }
        n = uint32_t(value);
    }
    const std::string dir = argv[1];
    const Mesh meshes[] = {room(), box(2, "tallBox", true, 0.3f, 1.2f), box(2, "shortBox", false, 0.3f, 0.6f)};
    const char* const files[] = {"/room.qtm", "/tallBox.qtm", "/shortBox.qtm"};
    bool ok = true;
    size_t firstChart = 0;
    for (int m = 0; m < 3; ++m) {
        ok = writeMesh(dir + files[m], meshes[m], firstChart, n) && ok;
        firstChart += meshes[m].faces.size();
    }
    return ok ? 0 : 1;
}
