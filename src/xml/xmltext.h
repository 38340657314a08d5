// Texts of a loaded document as its readers mean them: a reference to an
// entity of the document's own DOCTYPE reads as the entity's text. External
// entities are never loaded, so a document that uses one is refused.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <string>

namespace zr {

// The most text one entity reference may stand for.
constexpr size_t ENTITY_TEXT_LIMIT = size_t(1) << 20;

// The text that begins at `first`: the content of the text and CDATA nodes
// from there on, and the text of the entity references among them, up to
// the first node of another kind. Empty when `first` is none of these.
std::string leadingText(xmlNodePtr first);

// Why the elements from `root` down cannot be read as their text: the
// reason when they use an external entity ("it uses the external entity
// 'e', which is not read") or an entity whose text passes
// ENTITY_TEXT_LIMIT bytes; empty when they can.
std::string entityRefusal(xmlNodePtr root);

} // namespace zr
