/*
 * Turns a server's XML answers into plain value trees and builds the XML bodies of requests.
 * parse_xml runs libxml2 and copies its tree through convert into XmlElement values, so nothing
 * returned points into libxml's memory. parse_multistatus and error_precondition both start from
 * that tree and look elements up by namespace and local name. The body builders work by joining
 * strings: fixed markup, with tokens, hrefs and namespaces passed through xml_escape. The only
 * state that outlives a call is the flag for the parser's one-time set-up.
 */
#include "sync/dav_xml.hpp"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <charconv>
#include <memory>
#include <mutex>

#include "support/text.hpp"

namespace pellor {
namespace {

struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct CtxtFree {
    void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};

// The parser's own messages would go to standard error; the failure is
// reported from the context's last error instead.
void ignore_error(void*, xmlErrorPtr) {}

std::string to_string(const xmlChar* s) { return s ? std::string(reinterpret_cast<const char*>(s)) : std::string(); }

// Copies the subtree depth first, one stack frame per nesting level; the parser's own depth limit
// bounds the recursion, and XML_PARSE_HUGE would raise it.
XmlElement convert(const xmlNode* node) {
    XmlElement out;
    out.ns = node->ns ? to_string(node->ns->href) : std::string();
    out.name = to_string(node->name);
    for (const xmlAttr* a = node->properties; a; a = a->next) {
        // Attributes are kept by local name alone, so a namespaced one could be mistaken for a
        // plain one of the same name.
        if (a->ns || !a->children) continue;
        out.attributes.emplace_back(to_string(a->name), to_string(a->children->content));
    }
    for (const xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE) {
            out.children.push_back(convert(c));
        } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
            // Appended, since a comment or child element splits the text into several nodes: x, a
            // child holding y, then z gives "xz" here and "y" in the child.
            out.text += to_string(c->content);
        }
        // Entity references stay unexpanded and contribute nothing.
    }
    return out;
}

// Each element declares its own default namespace, so callers need no prefix for it. The name is
// written as it is and must already be a valid XML name.
void write_empty(std::string& out, QName q) {
    out += "<" + std::string(q.name) + " xmlns=\"" + xml_escape(q.ns) + "\"/>";
}

// Uses the prefix d, which the enclosing element must bind to DAV:.
std::string prop_list(std::span<const QName> props) {
    std::string out = "<d:prop>";
    for (const QName& q : props) write_empty(out, q);
    return out + "</d:prop>";
}

constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";

}  // namespace

// Looks at direct children only and returns the first match. The pointer goes into this element's
// own vector, so it lasts only while the element lives and its children are not changed.
const XmlElement* XmlElement::child(QName q) const {
    for (const XmlElement& c : children) {
        if (c.is(q)) return &c;
    }
    return nullptr;
}

bool XmlElement::contains(QName q) const {
    if (is(q)) return true;
    for (const XmlElement& c : children) {
        if (c.contains(q)) return true;
    }
    return false;
}

// A missing attribute and an empty one both come back as empty text.
std::string XmlElement::attribute(std::string_view name) const {
    for (const auto& [k, v] : attributes) {
        if (k == name) return v;
    }
    return {};
}

std::string XmlElement::href() const {
    const XmlElement* h = child({kNsDav, "href"});
    return h ? std::string(trim(h->text)) : std::string();
}

const XmlElement* DavResponse::prop(QName q) const {
    for (const XmlElement& p : props) {
        if (p.is(q)) return &p;
    }
    return nullptr;
}

Result<XmlElement> parse_xml(std::string_view body) {
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    const std::unique_ptr<xmlParserCtxt, CtxtFree> ctxt(xmlNewParserCtxt());
    if (!ctxt) return fail(AppError::caldav("out of memory reading the server's answer"));
    if (ctxt->sax) ctxt->sax->serror = ignore_error;
    // No XML_PARSE_NOENT, DTDLOAD or DTDATTR: entities stay unexpanded and
    // nothing outside the body is ever read; NONET keeps the parser off the
    // network whatever a document says.
    const int options = XML_PARSE_NONET | XML_PARSE_NOCDATA;
    const std::unique_ptr<xmlDoc, DocFree> doc(
        xmlCtxtReadMemory(ctxt.get(), body.data(), static_cast<int>(body.size()), "answer.xml", nullptr, options));
    if (!doc) {
        const xmlError* e = xmlCtxtGetLastError(ctxt.get());
        // Copied while the context is alive, as the context owns the message; trimmed because
        // libxml ends its messages with a line break.
        const std::string why = e && e->message ? std::string(trim(e->message)) : "not well-formed";
        return fail(AppError::caldav("the server's XML answer could not be read: " + why));
    }
    // libxml creates an internal subset for any DOCTYPE, even one that declares nothing, so this
    // check catches them all before convert runs.
    if (doc->intSubset || doc->extSubset) {
        return fail(AppError::caldav("the server's XML answer declares a document type, which is not accepted"));
    }
    const xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return fail(AppError::caldav("the server's XML answer is empty"));
    return convert(root);
}

int parse_status_line(std::string_view line) {
    line = trim(line);
    const auto space = line.find(' ');
    // Needed before the substr: npos + 1 wraps to 0, and a bare "404" would then be read as a
    // status line.
    if (space == std::string_view::npos) return 0;
    const std::string_view code = line.substr(space + 1, 3);
    int value = 0;
    const auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value);
    // All the characters taken must be digits of the number: "HTTP/1.1 404 Not Found" gives 404,
    // while "4x4" stops at the x and gives 0.
    return ec == std::errc() && end == code.data() + code.size() ? value : 0;
}

Result<Multistatus> parse_multistatus(std::string_view body) {
    auto root = parse_xml(body);
    if (!root) return fail(root.error());
    // Without this check, some other well-formed document would pass as a multistatus with no
    // responses, which looks like an empty collection.
    if (!root->is({kNsDav, "multistatus"})) {
        return fail(AppError::caldav("the server's answer is not a DAV multistatus but " + root->name));
    }
    Multistatus out;
    for (const XmlElement& r : root->children) {
        if (r.is({kNsDav, "sync-token"})) out.sync_token = std::string(trim(r.text));
        if (!r.is({kNsDav, "response"})) continue;
        DavResponse response;
        response.href = r.href();
        if (const XmlElement* s = r.child({kNsDav, "status"})) response.status = parse_status_line(s->text);
        if (const XmlElement* e = r.child({kNsDav, "error"}); e && !e->children.empty()) {
            response.precondition = e->children.front().name;
        }
        for (const XmlElement& ps : r.children) {
            if (!ps.is({kNsDav, "propstat"})) continue;
            const XmlElement* s = ps.child({kNsDav, "status"});
            const int status = s ? parse_status_line(s->text) : 0;
            const XmlElement* prop = ps.child({kNsDav, "prop"});
            // A response may hold one propstat per status. With getetag under 200 and another
            // property under 404, only getetag is kept and prop() returns null for the other. A
            // propstat without a readable status counts as 0 and is dropped too.
            if (status / 100 != 2 || !prop) continue;
            response.props.insert(response.props.end(), prop->children.begin(), prop->children.end());
        }
        out.responses.push_back(std::move(response));
    }
    return out;
}

std::string error_precondition(std::string_view body) {
    const auto root = parse_xml(body);
    // A body that is not XML, such as a plain text error page, gives an empty name and not an
    // error, so callers can pass any failed answer's body.
    if (!root || !root->is({kNsDav, "error"}) || root->children.empty()) return {};
    return root->children.front().name;
}

// Escapes both kinds of quote, so the result fits attribute values as well as element text. Text
// must pass through once only: a second pass would escape the ampersands of the first.
std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string propfind_body(std::span<const QName> props) {
    return std::string(kXmlHead) + "<d:propfind xmlns:d=\"DAV:\">" + prop_list(props) + "</d:propfind>";
}

std::string sync_collection_body(std::string_view token, std::span<const QName> props) {
    std::string out = std::string(kXmlHead) + "<d:sync-collection xmlns:d=\"DAV:\">";
    // An empty token sends an empty sync-token element, which asks for an initial sync listing
    // every member; level 1 below limits the answer to the collection's direct members.
    out += token.empty() ? "<d:sync-token/>" : "<d:sync-token>" + xml_escape(token) + "</d:sync-token>";
    out += "<d:sync-level>1</d:sync-level>" + prop_list(props) + "</d:sync-collection>";
    return out;
}

std::string multiget_body(std::span<const std::string> hrefs) {
    std::string out = std::string(kXmlHead) +
                      "<c:calendar-multiget xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\">"
                      "<d:prop><d:getetag/><c:calendar-data/></d:prop>";
    // Hrefs read from an answer were unescaped by the parser, so an ampersand in one has to be
    // escaped again here.
    for (const std::string& h : hrefs) out += "<d:href>" + xml_escape(h) + "</d:href>";
    return out + "</c:calendar-multiget>";
}

}  // namespace pellor
