/*
 * Builds the description of one point cloud bake target and the table that pairs its source kinds
 * with names. Plain members attach themselves through the owner pointer, while the nested light
 * links are attached in the constructor body.
 */
#include "schema/pcbaketarget.h"

namespace zr {

ZRCEnumValueTable ZRCEnumBuilder<PCSourceEnum>::build()
{
    ZRCEnumValueTable table("PCSource", false);
    table.addValue("PointCloudFile", PCSourceEnum::PointCloudFile);
    table.addValue("Shape", PCSourceEnum::Shape);
    return table;
}

PCBakeTargetBase::PCBakeTargetBase()
    : ZRCComplexType("PCBakeTarget"),
      input("input", std::string(), this),
      outputFile("outputFile", std::string(), this),
      sourceType("sourceType", PCSourceEnum::PointCloudFile, this),
      lightLinks()
{
    // Nested records are filed under their XML type names, after the other members.
    registerVariable(&lightLinks, std::string());
}

std::map<std::string, std::string> PCBakeTargetBase::documentation() const
{
    // LightLinks has a capital here because it is the nested record's type name, not the member
    // name.
    return {
        {"input", "File or shape name to use as point source"},
        {"outputFile", "Name of output file"},
        {"sourceType", "Whether source (input) is file or shape name"},
        {"LightLinks", "Light Links for this target."},
    };
}

} // namespace zr
