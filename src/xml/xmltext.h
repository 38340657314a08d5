// Texts of a loaded document as its readers mean them: a reference to an
// entity of the document's own DOCTYPE reads as the entity's text. External
// entities are never loaded, so a document that uses one is refused, and so
// is one that uses an entity it never declares.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <optional>
#include <string>

namespace zr {

// The most text one entity may stand for, the most one element's text may
// come to where entities make part of it, and the most all the entity
// references of one document may stand for together. Each reference counts
// one byte besides its text, so that references standing for nothing are
// bounded too.
constexpr size_t ENTITY_TEXT_LIMIT = size_t(1) << 20;

// Entities nest at most this deep: a chain of this many entities reads
// wherever it is referenced, an attribute included, where the XML library
// would expand no deeper (about 9 entities in an attribute, 14 in an
// element's text) and say only "Detected an entity reference loop".
constexpr int ENTITY_NESTING_LIMIT = 8;

// The text that begins at `first`: the content of the text and CDATA nodes
// from there on, and the text of the entity references among them, up to
// the first node of another kind, within an entity as outside it (a comment
// ends the text); the markers around what an inclusion put in place are
// passed over, so that a text inclusion reads as text. Empty when `first`
// is none of these.
// Nothing when that text cannot be read: an entity that is external, not
// declared or nested too deep, or text past ENTITY_TEXT_LIMIT.
std::optional<std::string> leadingText(xmlNodePtr first);

// Why the elements from `root` down cannot be read as their text, checked
// once for the whole document before any value is read: "it uses the
// external entity 'e', which is not read", "it uses the entity 'e', which
// it does not declare", "its entity 'e' holds the element <x>, which is not
// read" (anywhere in the entity: an entity's text is read as text only), "its entity 'e' nests entities more than 8 deep",
// "the text of its entity 'e' passes 1048576 bytes", "the text of its
// element <s> on line 3 passes 1048576 bytes" or "the text its entities
// stand for passes 1048576 bytes in all". Nothing when it can be read;
// then leadingText gives a text for every run of text in it.
std::optional<std::string> entityRefusal(xmlNodePtr root);

} // namespace zr
