// Makes a record class X concrete and cloneable. Every record object of the
// system is a ZRCComplexTypeInstantiator of its class.
#pragma once

#include "config/assignvisitor.h"
#include "config/complextype.h"

#include <type_traits>

namespace zr {

template <typename X>
class ZRCComplexTypeInstantiator : public X {
    static_assert(std::is_base_of<ZRCComplexType, X>::value, "records derive from ZRCComplexType");

public:
    ZRCComplexTypeInstantiator() = default;

    // The only way to copy a record: X's defaults, then the source assigned
    // into them. The fresh lists are empty, so they receive exactly the
    // source's elements and the copy shares nothing with its source.
    ZRCComplexTypeInstantiator(const ZRCComplexTypeInstantiator& source) : X()
    {
        ZRCAssignVisitor assign(&source);
        this->accept(assign);
    }

    // Assigning through the visitor appends to lists, which is not what an
    // assignment operator promises.
    ZRCComplexTypeInstantiator& operator=(const ZRCComplexTypeInstantiator&) = delete;

    ZRCTypeBase* clone() const override { return new ZRCComplexTypeInstantiator(*this); }
};

} // namespace zr
