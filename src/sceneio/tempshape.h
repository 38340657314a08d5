// Building scene shapes from temporary mesh files, one work item per file
// on the loader's work server.
#pragma once

#include "platform/workserver.h"

#include <string>
#include <vector>

namespace zr {

class MaterialConverterInterface;
class Scene;
class Shape;
class ZRMutex;

namespace qtm {
class TempMeshFile;
}

// What the work items share: the shapes they built and the converter they
// look materials up in.
class TempShapeCollector {
public:
    // `threads`: the run's threads, shared out among the files read at
    // once for the per-triangle work inside each (0 is taken as 1).
    explicit TempShapeCollector(MaterialConverterInterface* converter, uint32_t threads = 1);
    // Deletes the shapes that never reached a scene.
    ~TempShapeCollector();
    TempShapeCollector(const TempShapeCollector&) = delete;
    TempShapeCollector& operator=(const TempShapeCollector&) = delete;

    // Puts the shape of the item made `order`th among the shapes already
    // collected, by that order, under the collector's mutex; safe from any
    // thread. The scene then gets the shapes in the order of the files, as
    // on one thread, whichever item finishes first. Takes the shape, also
    // when it throws.
    void add(uint32_t order, Shape* shape);
    // Hands every collected shape to the scene, in list order, and empties
    // the list. Only once the items are done.
    void addToScene(Scene& scene);

    // Not owned.
    MaterialConverterInterface* converter;
    // Held around every lookup-and-register sequence on the converter,
    // whose tables are not safe for concurrent use. Owned.
    ZRMutex* converterMutex;
    // Guards `shapes` and `orders`. Owned.
    ZRMutex* mutex;
    std::vector<Shape*> shapes;
    // The item order of each entry of `shapes`, ascending.
    std::vector<uint32_t> orders;
    // Items made so far; counted by the item constructor on the owner
    // thread.
    uint32_t itemCount = 0;
    uint32_t threads;

    // The threads one file's work gets while up to `itemCount` files are
    // read at once: at least one.
    uint32_t threadsPerFile() const;
};

// Reads one temporary mesh file and hands its shape to the collector.
class CreateTempShapeWork : public Work {
public:
    // Made on the collector's owner thread, in the order of the files.
    CreateTempShapeWork(const std::string& path, TempShapeCollector& collector);

    // True when the file was read and built, with or without a shape.
    bool execute() override;
    // After a failure: "Cannot load <path>: <reason>".
    std::string getErrorText() const override { return errorText; }

    TempShapeCollector& collector;
    std::string path;
    std::string errorText;
    uint32_t order;
};

// Builds the shape of a mesh file whose header has been read; `shape` stays
// null for a mesh without triangles left. False, logged and with the reason
// in the file's `failureReason`, when a material is missing, the body is
// broken or memory runs out. Converter calls are made under
// `converterMutex`. The per-triangle and per-vertex work runs on `threads`
// threads (a work server of the calling thread's own); the shape does not
// depend on their number.
bool buildTempShape(qtm::TempMeshFile& meshFile, MaterialConverterInterface& converter, ZRMutex* converterMutex,
    Shape*& shape, uint32_t threads = 1);

} // namespace zr
