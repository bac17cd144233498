// Edits of a parsed tree that the tests hold the rewriter's plans against: what a plan's edit
// must write is what serialize_part writes once the same edit is made in the tree.
#pragma once

#include <libxml/tree.h>

#include <string>

namespace ostrevo::test {

// Gives the attribute without namespace `name` the value, adding it after the others when the
// element lacks it.
inline void set_attr(xmlNode* element, const char* name, const std::string& value)
{
    xmlSetNsProp(element, nullptr, reinterpret_cast<const xmlChar*>(name),
                 reinterpret_cast<const xmlChar*>(value.c_str()));
}

// Unlinks and frees `node` together with the text nodes that directly follow it, up to the
// next node that is not text.
inline void remove_with_following_text(xmlNode* node)
{
    xmlNode* next = node->next;
    while (next && next->type == XML_TEXT_NODE) {
        xmlNode* after = next->next;
        xmlUnlinkNode(next);
        xmlFreeNode(next);
        next = after;
    }
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

}  // namespace ostrevo::test
