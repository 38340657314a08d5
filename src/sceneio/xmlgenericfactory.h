// The factory the scene reader uses for one scene element kind: R is the
// record's instantiation (ZRCComplexTypeInstantiator<X>), C the compact
// record built from a filled R.
#pragma once

#include "xml/scenefactory.h"

namespace zr {

template <typename R, typename C>
class XMLGenericFactory : public XMLFactoryBase {
public:
    ZRCComplexType* create() override { return new R; }

    // Null for a record that this factory did not make.
    SceneCompactBase* createCompact(const ZRCComplexType* record) override
    {
        const R* typed = dynamic_cast<const R*>(record);
        return typed ? new C(*typed) : nullptr;
    }
};

} // namespace zr
