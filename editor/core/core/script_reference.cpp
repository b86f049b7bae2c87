/*
 * Builds a fixed tree of captions, picture numbers and insertable texts, and cuts such a text in
 * two for insertion. JavaScriptTree calls one builder for each top-level node; the window builder
 * takes in the document node, which takes in the form node. Apart from the reserved words, the
 * leaves come from tables of Entry values, for which group fills in the picture and text that an
 * entry leaves out. No state is kept between calls. SplitScriptEntry goes by the brackets and
 * quotes in the texts, so editing a text can move its cut.
 */
#include "editor/core/core/script_reference.h"

#include <initializer_list>

namespace pennwick {

namespace {

// One row of a builder's table, from which group makes one leaf. The strings are copied into
// QStrings there, so no node depends on a row afterwards. With both defaults in use, {"focus()"}
// under the prefix "window." becomes a function leaf that inserts window.focus().
struct Entry {
    const char* caption;
    int picture = -1;            // -1: a method when it ends in ")", else a property
    const char* text = nullptr;  // null: the prefix and the caption
};

// A group's leaves after its subgroups; group nodes insert the prefix and
// their own caption, as their leaves do.
ScriptNode group(const char* caption, int picture, const QString& prefix, QList<ScriptNode> subgroups,
                 std::initializer_list<Entry> entries, const QString& groupText = QString()) {
    // The subgroups are moved in as the first children, so the leaves appended below follow them.
    // Without a groupText the group node itself inserts nothing, as with "Math".
    ScriptNode n{QString::fromUtf8(caption), picture, groupText, std::move(subgroups)};
    for (const Entry& e : entries) {
        const QString c = QString::fromUtf8(e.caption);
        // Zero is a real picture number, kPicObject, so only a negative value means that none was
        // given. The caption then decides: "abs()" gets kPicFunction and "PI" gets kPicProperty.
        const int pic = e.picture >= 0 ? e.picture : (c.endsWith(u')') ? kPicFunction : kPicProperty);
        // An explicit text replaces prefix and caption together, so it must spell out its object
        // itself, as window.alert("") does. The test is for a null pointer; an empty literal would
        // give a leaf that inserts nothing.
        n.children << ScriptNode{c, pic, e.text ? QString::fromUtf8(e.text) : prefix + c, {}};
    }
    return n;
}

// The leaves get an empty prefix, so "checked" under "checkbox" inserts just that word, while the
// node inserts its own caption.
ScriptNode element(const char* caption, int picture, std::initializer_list<Entry> entries) {
    return group(caption, picture, QString(), {}, entries, QString::fromUtf8(caption));
}

// The browser's objects, window first, each object a step of its own.
ScriptNode formNode() {
    // Shared by several controls below. A named initializer_list keeps its array alive until the
    // function ends, which covers those calls; the list must not be stored or returned.
    const std::initializer_list<Entry> buttonLike = {{"name"}, {"type"}, {"value"}, {"click()"}};
    const std::initializer_list<Entry> textLike = {{"defaultValue"}, {"name"},    {"type"},    {"value"},
                                                   {"blur()"},       {"focus()"}, {"select()"}};
    // The nested controls insert bare names, but the form's own leaves get the prefix: "action"
    // becomes document.form.action. "elements" has a plain caption and a text with brackets, which
    // SplitScriptEntry cuts into document.form.elements[ and ].
    return group(
        "form", kPicWindow, QStringLiteral("document.form."),
        {element("button", kPicButton, buttonLike),
         element("checkbox", kPicCheckbox,
                 {{"checked"}, {"defaultChecked"}, {"name"}, {"type"}, {"value"}, {"click()"}}),
         element("hidden", kPicText, {{"name"}, {"type"}, {"value"}}),
         element("password", kPicText, textLike),
         element("radio", kPicRadio,
                 {{"checked"}, {"defaultChecked"}, {"length"}, {"name"}, {"type"}, {"value"}, {"click()"}}),
         element("reset", kPicButton, buttonLike),
         element("select", kPicSelect,
                 {{"length"},
                  {"name"},
                  {"options", -1, "options[]"},
                  {"selectedIndex"},
                  {"text"},
                  {"type"},
                  {"value"},
                  {"blur()"},
                  {"focus()"}}),
         element("submit", kPicText, buttonLike), element("text", kPicText, textLike),
         element("textarea", kPicText, textLike)},
        {{"action"},
         {"elements", -1, "document.form.elements[]"},
         {"encoding"},
         {"length"},
         {"method"},
         {"reset()"},
         {"submit()"},
         {"target"}},
        QStringLiteral("document.form"));
}

ScriptNode documentNode() {
    const ScriptNode form = formNode();
    ScriptNode image = element("image", kPicObject,
                               {{"border"},
                                {"complete"},
                                {"height"},
                                {"hspace"},
                                {"lowsrc"},
                                {"name"},
                                {"prototype"},
                                {"src"},
                                {"vspace"},
                                {"width"}});
    ScriptNode images = element("images", kPicObject, {{"length"}});
    // Made with group and not element because these leaves carry a path: "href" inserts
    // document.link.href, where "src" under "image" inserts src alone.
    ScriptNode link = group("link", kPicLink, QStringLiteral("document.link."), {},
                            {{"hash"},
                             {"host"},
                             {"hostname"},
                             {"href"},
                             {"pathname"},
                             {"port"},
                             {"protocol"},
                             {"search"},
                             {"target"}},
                            QStringLiteral("document.link"));
    const QString d = QStringLiteral("document.");
    // The subgroups keep the order of this list, ahead of the properties. The last five entries
    // show a method name without parentheses, so each gives both kPicFunction and a full text;
    // left to the defaults, "close" would look like a property and insert document.close without
    // the call.
    ScriptNode document = group("document", kPicObject, d, {form, image, images, link},
                                {{"alinkColor"},
                                 {"anchors", -1, "document.anchors[]"},
                                 {"bgColor"},
                                 {"cookie"},
                                 {"embeds"},
                                 {"fgColor"},
                                 {"forms", -1, "document.forms[]"},
                                 {"lastModified"},
                                 {"linkColor"},
                                 {"links", -1, "document.links[]"},
                                 {"location"},
                                 {"referrer"},
                                 {"title"},
                                 {"vlinkColor"},
                                 {"clear", kPicFunction, "document.clear()"},
                                 {"close", kPicFunction, "document.close()"},
                                 {"open", kPicFunction, "document.open()"},
                                 {"write", kPicFunction, "document.write(\"\")"},
                                 {"writeln", kPicFunction, "document.writeln(\"\")"}},
                                QStringLiteral("document"));
    return document;
}

ScriptNode windowNode() {
    const QString w = QStringLiteral("window.");
    ScriptNode history = group("history", kPicObject, QStringLiteral("history."), {},
                               {{"length"}, {"back()"}, {"forward()"}, {"go()"}}, QStringLiteral("history"));
    // "reload()" takes the short prefix and inserts location.reload(), while "replace()" brings
    // its own text with the longer path and the quotes for its argument.
    ScriptNode location = group("location", kPicObject, QStringLiteral("location."), {},
                                {{"hash"},
                                 {"host"},
                                 {"hostname"},
                                 {"href"},
                                 {"pathname"},
                                 {"port"},
                                 {"protocol"},
                                 {"search"},
                                 {"reload()"},
                                 {"replace()", -1, "window.location.replace(\"\")"}},
                                QStringLiteral("location"));
    const ScriptNode document = documentNode();
    ScriptNode frame = group("frame", kPicObject, QStringLiteral("frame."), {},
                             {{"frames"},
                              {"name"},
                              {"length"},
                              {"parent"},
                              {"self"},
                              {"window"},
                              {"blur()"},
                              {"clearTimeout()"},
                              {"focus()"},
                              {"setTimeout()"}},
                             QStringLiteral("frame"));
    // The -1 entries leave the picture to the caption and change just the text: "frames" stays a
    // property and "open()" a function. In window.open("", "") the cut falls inside the second
    // pair of quotes, since SplitScriptEntry looks for the closing parenthesis.
    ScriptNode window = group("window", kPicWindow, w, {history, location, document, frame},
                              {{"defaultStatus"},
                               {"frames", -1, "window.frames[]"},
                               {"length"},
                               {"name"},
                               {"opener"},
                               {"parent"},
                               {"self"},
                               {"status"},
                               {"top"},
                               {"alert()", -1, "window.alert(\"\")"},
                               {"blur()"},
                               {"clearTimeout()"},
                               {"close()"},
                               {"confirm()", -1, "window.confirm(\"\")"},
                               {"focus()"},
                               {"open()", -1, "window.open(\"\", \"\")"},
                               {"prompt()", -1, "window.prompt(\"\", \"\")"},
                               {"scroll()"},
                               {"setTimeout()"}});
    return window;
}

ScriptNode navigatorNode() {
    ScriptNode navigator = group("navigator", kPicObject, QStringLiteral("navigator."), {},
                                 {{"appCodeName"},
                                  {"appName"},
                                  {"appVersion"},
                                  {"javaEnabled", kPicFunction, "navigator.javaEnabled()"},
                                  {"mimeTypes"},
                                  {"plugins"},
                                  {"userAgent"}});
    // Appended after group has returned, so "plugin" stands last, below "userAgent"; passed as a
    // subgroup it would come first.
    navigator.children << element("plugin", kPicObject,
                                  {{"description"}, {"filename"}, {"length"}, {"name"}});
    return navigator;
}

// The language's own objects.
ScriptNode dateNode() {
    // Without a prefix the leaves insert bare calls such as getDate(), ready to follow the name of
    // an object. The "parse" entry holds its quotes in the caption, so they show in the tree as
    // well as in the inserted text.
    ScriptNode date = group("Date", kPicObject, QString(), {},
                            {{"prototype"},
                             {"getDate()"},
                             {"getDay()"},
                             {"getHours()"},
                             {"getMinutes()"},
                             {"getMonth()"},
                             {"getSeconds()"},
                             {"getTime()"},
                             {"getTimezoneOffset()"},
                             {"getYear()"},
                             {"parse(\"\")", kPicFunction},
                             {"setDate()"},
                             {"setHours()"},
                             {"setMinutes()"},
                             {"setMonth()"},
                             {"setSeconds()"},
                             {"setTime()"},
                             {"setYear()"},
                             {"toGMTString()"},
                             {"toLocaleString()"},
                             {"UTC()"}});
    return date;
}

ScriptNode mathNode() {
    // The prefix makes each leaf complete: "PI" inserts Math.PI and "abs()" inserts Math.abs().
    ScriptNode math =
        group("Math", kPicObject, QStringLiteral("Math."), {},
              {{"E"},       {"LN2"},     {"LN10"},   {"LOG2E"},  {"LOG10E"}, {"PI"},     {"SQRT1_2"},
               {"SQRT2"},   {"abs()"},   {"acos()"}, {"asin()"}, {"atan()"}, {"ceil()"}, {"cos()"},
               {"exp()"},   {"floor()"}, {"log()"},  {"max()"},  {"min()"},  {"pow()"},  {"random()"},
               {"round()"}, {"sin()"},   {"sqrt()"}, {"tan()"}});
    return math;
}

ScriptNode stringNode() {
    // Bare leaves, as for Date. "link()" shows empty parentheses but inserts link(""), so that the
    // cut can fall between quotes.
    ScriptNode string = group("String", kPicObject, QString(), {},
                              {{"length"},
                               {"prototype"},
                               {"anchor()", -1, "anchor(\"\")"},
                               {"big()"},
                               {"blink()"},
                               {"bold()"},
                               {"charAt()"},
                               {"fixed()"},
                               {"fontcolor()", -1, "fontcolor(\"\")"},
                               {"fontsize()"},
                               {"indexOf()"},
                               {"italics()"},
                               {"lastIndexOf()"},
                               {"link()", -1, "link(\"\")"},
                               {"small()"},
                               {"split()"},
                               {"strike()"},
                               {"sub()"},
                               {"substring()"},
                               {"sup()"},
                               {"toLowerCase()"},
                               {"toUpperCase()"}});
    return string;
}

ScriptNode reservedWords() {
    ScriptNode reserved{QStringLiteral("Reserved Words"), kPicBook, QString(), {}};
    // The picture is given outright, since the caption rule of group does not run here. No word
    // holds a bracket, so SplitScriptEntry returns it whole with an empty end.
    for (const char* word :
         {"abstract", "boolean", "byte",       "case",         "catch",      "char",   "class",     "const",
          "default",  "do",      "double",     "extends",      "false",      "final",  "finally",   "float",
          "function", "goto",    "implements", "import",       "instanceof", "int",    "interface", "long",
          "native",   "null",    "package",    "private",      "protected",  "public", "return",    "short",
          "static",   "super",   "switch",     "synchronized", "throw",      "throws", "transient", "true",
          "try",      "var",     "void"})
        reserved.children << ScriptNode{
            QString::fromUtf8(word), kPicReservedWord, QString::fromUtf8(word), {}};
    return reserved;
}

}  // namespace

// The list order is the order of the top level. The tree is built anew on each call.
QList<ScriptNode> JavaScriptTree() {
    return {windowNode(), navigatorNode(), dateNode(), mathNode(), stringNode(), reservedWords()};
}

int CountScriptNodes(const QList<ScriptNode>& nodes) {
    int n = 0;
    // Counts a node and everything below it, so the history group with its four leaves adds 5. A
    // leaf's empty list gives 0 and ends the recursion.
    for (const ScriptNode& node : nodes) n += 1 + CountScriptNodes(node.children);
    return n;
}

std::pair<QString, QString> SplitScriptEntry(const QString& text) {
    // A closing parenthesis wins even when a square bracket comes earlier.
    qsizetype at = text.indexOf(u')');
    if (at < 0) at = text.indexOf(u']');
    if (at < 0) return {text, QString()};
    // Steps back over the quote so that the cut lies between the pair: in alert("") the
    // parenthesis is at 8 and a quote at 7, which gives alert(" and "). The test for at > 0 keeps
    // a text that starts with the bracket from being read before its start.
    if (at > 0 && text[at - 1] == u'"') --at;
    return {text.left(at), text.mid(at)};
}

}  // namespace pennwick
