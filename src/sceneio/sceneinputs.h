// The first step of a scene load: sorting the input files by extension,
// pre-opening the temporary mesh files for their names and boxes, and
// reading the XML scene files into compact records.
#pragma once

#include "scene/boundingbox.h"
#include "xml/scenefactory.h"

#include <map>
#include <string>
#include <vector>

namespace zr {

struct SceneInputs {
    SceneInputs() = default;
    // Deletes the compact records.
    ~SceneInputs();
    SceneInputs(const SceneInputs&) = delete;
    SceneInputs& operator=(const SceneInputs&) = delete;

    // The pre-opened mesh files, in input order, one per mesh name.
    std::vector<std::string> meshFiles;
    // Mesh name to its box from the header, and to the file it came from.
    std::map<std::string, BoundingBox> meshBounds;
    std::map<std::string, std::string> meshSources;
    // The compact records of every scene file, file after file, each in
    // document order. Owned.
    std::vector<SceneCompactBase*> elements;
    // The scene file each element came from, element by element.
    std::vector<std::string> elementFiles;
};

// The lower-cased (ASCII) text after the last '.', empty without one.
std::string fileExtension(const std::string& path);

// Reads every input: "qtm" files are pre-opened (header only), "xml" files
// read, anything else reported and skipped. A second mesh of a name already
// seen is reported and skipped. False when a mesh file cannot be opened or
// its tag, version or header is bad ("Failed to preopen file %s", with
// "Cannot load <file>: <reason>" in `errorText`), or a scene file cannot be
// read or parsed ("Failed to read scene file %s", with `errorText`), or
// holds an instance whose transform cannot place it (checkInstanceTransform,
// every such instance named).
bool readSceneInputs(const std::vector<std::string>& files, SceneInputs& inputs, std::string& errorText);

} // namespace zr
