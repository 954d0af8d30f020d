// The XML input and the XML document examiner.
//
// The XML input reads records from an XML file through libxml2's streaming
// reader: every element that the record XPath selects (evaluated against the
// document as far as it has been read, so normally an absolute path) is one
// record, and one XPath per field, evaluated relative to that element, gives
// the field's text: the node's own content (text nodes), else the content of
// its first child when that is text or CDATA (elements, attributes), else the
// empty text; several nodes give their texts joined by "|" in document order.
// Line feeds, carriage returns and tabs become blanks. A field whose XPath
// selects nothing is missing and sends the record to the error correction
// (a corrected record is read even when every field was missing); an empty
// field XPath gives the empty text. The XPaths are compiled once.
//
// "As far as it has been read": the XPaths never see the nodes the parser has
// read ahead of the reader (the record XPath sees the current element without
// its children, a field XPath the record with its subtree). A record XPath
// that tests an element by its name path alone (child, descendant and self
// steps, no predicates or functions) and field XPaths that stay inside the
// record let the input stream, dropping every record once passed; any other
// XPath (positions such as "/l/r[2]" or "[last()]", siblings, counts, absolute
// field paths) makes the input keep every node it has passed, so that memory
// grows with the document.
//
// Files are opened with network access refused and no entity substitution,
// DTD loading or huge-document mode: an entity reference never brings in the
// text of another file. An internal entity's reference reads as the entity's
// text, in the node texts of fields as in XPath string values. The text that
// entity references stand for is metered: past ten times the file's size (at
// least 1 MiB, at most 1 GiB) the document is refused with an AceException.
// Errors of the library are recorded by its handlers and thrown afterwards as
// AceException with the library's message (line feeds blanked); construction
// failures have the head "Cannot instantiate XML input reader".
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "damo/input/input.h"

// The factory; the caller owns the input. namespaces holds prefix, URI pairs
// (numNamespaces texts, an even number).
DamoInput* create_damo_xml_input(const char* file, const char* recordPath, const char* const* fieldPaths,
                                 int numFields, const char* const* namespaces, int numNamespaces,
                                 AceReporter* reporter);

// DamoXml: what a file declares and how its elements nest, for users who
// prepare an XML input. Every query reads the file anew from its start and
// throws AceException when the file cannot be read or is not well formed.
class DamoXml {
  public:
    explicit DamoXml(const char* file) : fileName(file ? file : "") {}

    // The encoding the document declares; false when it declares none.
    bool get_encoding(std::string* out);
    // Prefix and URI of every namespace declared on the elements among the
    // first 102 nodes read, in turn (a default namespace has the prefix "").
    std::vector<std::string> get_namespaces();
    // The element structure of the first 102 elements: for every element's
    // qualified name (":docRoot" for the root's parent) the set of its child
    // elements' names and "@" attribute names, and the keys "__content NAME"
    // with one sample text. Qualified names use the prefix of namespaces
    // (prefix, URI pairs) for elements in those namespaces.
    std::map<std::string, std::set<std::string>> get_schema(const std::vector<std::string>& namespaces);

  private:
    std::string fileName;
};
