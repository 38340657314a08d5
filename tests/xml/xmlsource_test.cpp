/*
 * Drives zr::xmlsource over files written to a temporary folder and checks three things together:
 * whether the document counts as valid, where the cursor stands, and which lines reach standard
 * output. Loading, parsing and resolving XInclude inclusions happen in the constructor, so a
 * StdoutCapture has to be declared before the source whose lines it should hold. Several tests are
 * tables of rows run in one loop, each row traced by name. Two tests also call parseXMLDocument
 * directly, one to learn the parser's verdict on raw bytes, the other to hand the tree to
 * resolveInclusions and read its work counters. A loopback listener lets two tests show that names
 * pointing at the network cause no connection.
 */
#include "xml/xmlsource.h"

#include "platform/foldercache.h"
#include "xml/xmlinclusion.h"
#include "xml/xmltext.h"

#include "testsupport.h"
#include "xmlallocationfailure.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

namespace {

// The line breaks and tabs matter: they become white-space text nodes between the children, and
// CursorWalk counts on them being there. The root carries a prefix so that the local name differs
// from the written one.
const char* const kDoc = "<?xml version=\"1.0\"?>\n"
                         "<x:Root xmlns:x=\"urn:t\">\n"
                         "\t<a>1</a>\n"
                         "\t<!-- note -->\n"
                         "\t<b/>\n"
                         "\t<![CDATA[raw]]>\n"
                         "</x:Root>\n";

// The library's own lines about the file, each a log line that names it
// (not the name the document is parsed under), then `last`.
void expectLibraryLinesThen(const std::string& text, const std::string& path, const std::string& last)
{
    // Has to be fatal: with a shorter text the subtraction below would wrap around and substr
    // would throw.
    ASSERT_GE(text.size(), last.size()) << text;
    EXPECT_EQ(text.substr(text.size() - last.size()), last) << text;
    const std::string before = text.substr(0, text.size() - last.size());
    // At least one line of the library's must come first; without this check an empty `before`
    // would skip the loop and pass unexamined.
    EXPECT_FALSE(before.empty()) << text;
    // Walks `before` line by line. On a last line without a line break `end` is npos, the length
    // `end - at` is then huge and substr cuts it to what is left, and `at` is set to the size so
    // that the loop ends.
    for (size_t at = 0; at < before.size();) {
        const size_t end = before.find('\n', at);
        const std::string line = before.substr(at, end - at);
        // Both tags are padded to 11 characters ("[ERROR]" and 4 blanks, "[WARNING]" and 2), so
        // the file's name starts at offset 11 whichever of them the line has.
        const bool tagged = line.compare(0, 11, "[ERROR]    ") == 0 || line.compare(0, 11, "[WARNING]  ") == 0;
        EXPECT_TRUE(tagged && line.compare(11, path.size() + 1, path + ":") == 0) << line;
        at = end == std::string::npos ? before.size() : end + 1;
    }
    EXPECT_EQ(text.find("noname"), std::string::npos) << text;
}

// Walks the whole of kDoc with one cursor, so the order of the steps counts: each move starts
// where the one before it left the cursor, also where that one returned false.
TEST(xmlsource, CursorWalk)
{
    zrtest::TempDir dir;
    zrtest::StdoutCapture out;
    zr::xmlsource source(dir.write("doc.xml", kDoc));
    ASSERT_TRUE(source.isValid());
    EXPECT_EQ(source.getNodeName(), "Root"); // the local name
    ASSERT_TRUE(source.gotoFirstChild());
    EXPECT_EQ(source.getNodeName(), "text"); // the line break and tab
    // Despite its name the move stops at more than elements: in this walk it passes over
    // white-space text, yet halts at the comment and at the CDATA section as well as at <a> and
    // <b/>.
    ASSERT_TRUE(source.gotoNextElement());
    EXPECT_EQ(source.getNodeName(), "a");
    ASSERT_TRUE(source.gotoFirstChild());
    EXPECT_EQ(source.getNodeName(), "text");
    // A text node has no children, so the cursor stays on it and the next check starts from the
    // same place.
    EXPECT_FALSE(source.gotoFirstChild());
    EXPECT_FALSE(source.gotoNextElement()); // no sibling: the cursor stays
    EXPECT_EQ(source.getNodeName(), "text");
    ASSERT_TRUE(source.gotoParent());
    ASSERT_TRUE(source.gotoNextElement());
    EXPECT_EQ(source.getNodeName(), "comment");
    ASSERT_TRUE(source.gotoNextElement());
    EXPECT_EQ(source.getNodeName(), "b");
    ASSERT_TRUE(source.gotoNextElement());
    EXPECT_EQ(source.getCurrentNode()->type, XML_CDATA_SECTION_NODE);
    // The library gives a CDATA node no name, which has to come out as an empty string. The
    // document node further down is the same case.
    EXPECT_EQ(source.getNodeName(), "");
    // The siblings end after a white-space text node: false, cursor on it.
    EXPECT_FALSE(source.gotoNextElement());
    EXPECT_EQ(source.getNodeName(), "text");
    ASSERT_TRUE(source.gotoParent());
    EXPECT_EQ(source.getNodeName(), "Root");
    ASSERT_TRUE(source.gotoParent()); // the document node
    EXPECT_EQ(source.getCurrentNode()->type, XML_DOCUMENT_NODE);
    EXPECT_EQ(source.getNodeName(), "");
    EXPECT_FALSE(source.gotoParent());
    // Moves that fail are ordinary answers and print nothing.
    EXPECT_EQ(out.text(), "");
}

// Covers files that cannot be opened and files the parser rejects. Both must leave an object whose
// methods can still be called, and the two kinds differ in what is printed.
TEST(xmlsource, LoadFailures)
{
    zrtest::TempDir dir;
    // `parsed` picks the comparison: false means `message` is the entire output, true means the
    // library's own lines come first and `message` only has to end the output.
    struct Case {
        const char* name;
        std::string path;
        std::string message;
        // After the library's own lines on the file.
        bool parsed;
    };
    const std::string empty = dir.write("empty.xml", "");
    const std::string broken = dir.write("broken.xml", "<a><b></a>");
    const std::string noRoot = dir.write("noroot.xml", "<?xml version=\"1.0\"?>\n");
    // One link more than the kernel follows.
    dir.write("end.xml", "<a/>");
    // Runs 41 times: chain0 names chain1, and so on up to chain40, which names end.xml. The target
    // exists, so the number of links is the one reason left for the open to fail.
    for (int i = 0; i <= 40; ++i) {
        const std::string next = i == 40 ? "end.xml" : "chain" + std::to_string(i + 1);
        EXPECT_EQ(symlink(next.c_str(), dir.file("chain" + std::to_string(i)).c_str()), 0);
    }
    const std::string chain = dir.file("chain0");
    // Why it did not open follows the reader's own line.
    const Case cases[] = {
        {"missing", dir.file("missing.xml"),
         "[ERROR]    Error opening file " + dir.file("missing.xml") + " in xmlsource\n[ERROR]    Could not read "
             + dir.file("missing.xml") + ": No such file or directory\n",
         false},
        {"directory", dir.path(),
         "[ERROR]    Error opening file " + dir.path() + " in xmlsource\n[ERROR]    Could not read " + dir.path()
             + ": Is a directory\n",
         false},
        {"a chain of 41 links", chain,
         "[ERROR]    Error opening file " + chain + " in xmlsource\n[ERROR]    Could not read " + chain
             + ": Too many levels of symbolic links\n",
         false},
        {"empty", empty, "[ERROR]    Error parsing file " + empty + " in xmlsource\n", true},
        {"not well formed", broken, "[ERROR]    Error parsing file " + broken + " in xmlsource\n", true},
        {"declaration only", noRoot, "[ERROR]    Error parsing file " + noRoot + " in xmlsource\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::StdoutCapture out;
        zr::xmlsource source(c.path);
        EXPECT_FALSE(source.isValid());
        // With no document the cursor is null, so the name must be empty and the three moves below
        // must return false rather than follow the pointer.
        EXPECT_EQ(source.getCurrentNode(), nullptr);
        EXPECT_EQ(source.getNodeName(), "");
        EXPECT_FALSE(source.gotoFirstChild());
        EXPECT_FALSE(source.gotoParent());
        EXPECT_FALSE(source.gotoNextElement());
        if (c.parsed) {
            expectLibraryLinesThen(out.text(), c.path, c.message);
        } else {
            EXPECT_EQ(out.text(), c.message);
        }
    }
    // The library's words, where the other log lines go.
    zrtest::StdoutCapture out;
    // The loop above checks just the shape of the library's lines, so one file is loaded again to
    // pin the wording, the file's name and the line number in full.
    zr::xmlsource source(broken);
    EXPECT_EQ(out.text(), "[ERROR]    " + broken + ":1: Opening and ending tag mismatch: b line 1 and a\n"
                          "[ERROR]    Error parsing file " + broken + " in xmlsource\n");
}

// A file named through a chain of relative links reads where the kernel
// opens it, however long the links' texts are together (here 8 links of
// about 1,000 bytes, past the longest path the system opens).
TEST(xmlsource, ReadsAFileThroughAChainOfRelativeLinks)
{
    zrtest::TempDir dir;
    // The folder has to exist, though nothing is put in it: the kernel looks up `x` before it
    // applies the `..` that follows, and a missing one would break every link.
    ASSERT_EQ(mkdir(dir.file("x").c_str(), 0755), 0);
    dir.write("bake.xml", "<config><a>1</a></config>");
    std::string detour;
    // Five bytes a round, so 200 rounds give exactly 1,000 bytes. Eight such links come to more
    // than 8,000 bytes, while Linux takes paths of up to 4,096.
    while (detour.size() < 1000) {
        detour += "x/../";
    }
    for (int i = 0; i < 8; ++i) {
        // l0 names l1 and so on, and l7 names the file itself.
        const std::string next = i == 7 ? "bake.xml" : "l" + std::to_string(i + 1);
        ASSERT_EQ(symlink((detour + next).c_str(), dir.file("l" + std::to_string(i)).c_str()), 0);
    }
    // Checks the setup first: if the system itself could not follow the chain, a refusal by
    // xmlsource would prove nothing.
    ASSERT_EQ(zrtest::readFile(dir.file("l0")), "<config><a>1</a></config>") << "the kernel follows the chain";
    zrtest::StdoutCapture out;
    zr::xmlsource source(dir.file("l0"));
    EXPECT_TRUE(source.isValid());
    EXPECT_EQ(source.getNodeName(), "config");
    EXPECT_EQ(out.text(), "");
}

// A document reached through a link at its name (project/bake.xml ->
// ../templates/bake.xml) takes its relative inclusions from the folder of
// the name it was reached by, as the kernel would open them from that name:
// the link's folder, not its target's, whether or not the target's folder
// holds a file of that name too.
TEST(xmlsource, InclusionsAreTakenFromTheNameTheDocumentWasReachedBy)
{
    // The first row fails if the name is looked up beside the target, as there is no frame there.
    // The second has a frame in both folders with different texts, so the wrong choice would open
    // without complaint and show only in the content.
    const struct {
        const char* name;
        bool besideTheTarget;
    } cases[] = {
        {"a frame beside the link only", false},
        {"a frame beside the link and beside its target", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zrtest::TempDir dir;
        dir.write("templates/bake.xml", "<Root xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
                                        "<xi:include href=\"frame.txt\" parse=\"text\"/></Root>");
        dir.write("project/frame.txt", "project");
        if (c.besideTheTarget)
            dir.write("templates/frame.txt", "templates");
        // A link's text is taken from the folder the link lies in, hence the `..` to leave
        // project/ first.
        ASSERT_EQ(symlink("../templates/bake.xml", dir.file("project/bake.xml").c_str()), 0);
        // The source below is given a relative name, so the working folder must be the temporary
        // one. The object restores nothing until the end of the round, after the source has been
        // read.
        zrtest::ScopedCwd cwd(dir.path());
        zrtest::StdoutCapture out;
        zr::xmlsource source("project/bake.xml");
        const std::string lines = out.text();
        if (!source.isValid()) {
            // Recorded without leaving the test, so that the second row still runs. The content
            // below is read from the cursor, which is null when the document is not valid.
            ADD_FAILURE() << lines;
            continue;
        }
        // The root holds nothing but the inclusion, so its content is exactly the included text.
        // The library returns a newly allocated string, which the caller has to release with
        // xmlFree.
        xmlChar* text = xmlNodeGetContent(source.getCurrentNode());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), "project");
        xmlFree(text);
    }
}

// The library's limit on a text node (10,000,000 bytes) comes with its
// memory error code though no allocation failed: the file cannot be read,
// with the library's reason and the file's line, and it is no out of
// memory. A failed allocation of the library's is, every one of them.
TEST(xmlsource, ALimitOfTheLibraryIsNoOutOfMemory)
{
    zrtest::TempDir dir;
    const std::string big =
        dir.write("big.xml", "<ZRConfig>\n<textureName>" + std::string(10000001, 'a') + "</textureName></ZRConfig>\n");
    {
        zrtest::StdoutCapture out;
        bool valid = true;
        // `valid` starts out true so that the check after it can pass only if the constructor
        // returned and isValid() answered false. A std::bad_alloc here would mean the limit was
        // taken for a lack of memory.
        EXPECT_NO_THROW(valid = zr::xmlsource(big).isValid());
        EXPECT_FALSE(valid);
        EXPECT_EQ(out.text(), "[ERROR]    " + big + ":2: xmlSAX2Characters: huge text node\n"
                              "[ERROR]    Error parsing file " + big + " in xmlsource\n");
    }
    const std::string small = dir.write("small.xml", kDoc);
    long allocations = 0;
    // The library's first use sets up what later parses share.
    ASSERT_TRUE(zr::xmlsource(small).isValid());
    {
        // With 0 no allocation fails, as the valid document shows, and the object just counts how
        // many one load makes. That count sets the range of the loop below.
        zrtest::XMLAllocationFailure counting(0);
        ASSERT_TRUE(zr::xmlsource(small).isValid());
        allocations = counting.allocations();
    }
    // A count of zero would let the loop pass without having tried a single failure.
    ASSERT_GT(allocations, 0);
    // Counts from 1: round `at` loads the same file again with the at-th allocation failing. Any
    // place where the failure is swallowed, or reported as a file that cannot be read, shows up as
    // a missing std::bad_alloc.
    for (long at = 1; at <= allocations; ++at) {
        SCOPED_TRACE("allocation " + std::to_string(at) + " of " + std::to_string(allocations));
        zrtest::StdoutCapture out;
        zrtest::XMLAllocationFailure failing(at);
        EXPECT_THROW(zr::xmlsource source(small), std::bad_alloc);
        // Shows that the load got as far as the allocation meant to fail. More may follow it while
        // the library cleans up, so the count may be higher than `at`.
        EXPECT_GE(failing.allocations(), at) << "the allocation did not happen";
    }
}

// Zero bytes after a complete document are padding and are passed over without a message; zero
// bytes alone, or within the root element, make the file unreadable.
TEST(xmlsource, ZeroBytesAtTheEndEndTheInput)
{
    zrtest::TempDir dir;
    {
        zrtest::StdoutCapture out;
        // The length is given because a string built from the literal alone would stop at the
        // first zero byte: 8 characters of markup, the line break and 3 zero bytes make 12.
        zr::xmlsource source(dir.write("padded.xml", std::string("<r>x</r>\n\0\0\0", 12)));
        ASSERT_TRUE(source.isValid());
        EXPECT_EQ(source.getNodeName(), "r");
        EXPECT_EQ(out.text(), "");
    }
    // The first holds no document at all. The second is 3 + 1 + 4 = 8 bytes, with the zero byte
    // before the root is closed.
    for (const std::string& bytes : {std::string("\0\0", 2), std::string("<r>\0</r>", 8)}) {
        zrtest::StdoutCapture out;
        const std::string path = dir.write("zero.xml", bytes);
        zr::xmlsource source(path);
        EXPECT_FALSE(source.isValid());
        expectLibraryLinesThen(out.text(), path, "[ERROR]    Error parsing file " + path + " in xmlsource\n");
    }
}

// The size alone must decide: the expected output is the one line about the size, with neither an
// opening nor a parsing error beside it.
TEST(xmlsource, FileOfTwoGiBIsRefusedBeforeReading)
{
    zrtest::TempDir dir;
    const std::string path = dir.file("huge.xml");
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 2,147,483,648 bytes, one more than a signed 32-bit int can hold. The cast comes before the
    // shift because 1 << 31 in plain int would overflow where off_t does not.
    ASSERT_EQ(::ftruncate(fd, off_t(1) << 31), 0); // sparse: no disk used
    ::close(fd);
    zrtest::StdoutCapture out;
    zr::xmlsource source(path);
    EXPECT_FALSE(source.isValid());
    EXPECT_EQ(out.text(), "[ERROR]    File " + path + " is too large (2 GiB or more)\n");
}

// A listening socket on the loopback interface that tells whether anyone
// connected to it.
class LoopbackListener {
public:
    // Sets everything up in one go and reports failure through port(): it stays 0 unless every
    // call succeeded, so a test has to check that it is above 0 before it builds a URL from it.
    LoopbackListener()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel choose a free one, so tests running side by side do not collide.
        // getsockname then writes the chosen port back into `address`.
        address.sin_port = 0;
        socklen_t length = sizeof(address);
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        ::fcntl(m_fd, F_SETFL, O_NONBLOCK);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackListener()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int port() const { return m_port; }
    // Can be asked after the fact: the kernel completes a connection to a listening socket and
    // queues it, so one made earlier in the test is still found here. Each call takes one
    // connection off the queue, so the answer does not stay true by itself.
    bool sawConnection() const
    {
        const int client = ::accept(m_fd, nullptr, nullptr);
        if (client >= 0) {
            ::close(client);
            return true;
        }
        // An empty queue is the single case that counts as no connection. Any other error, such as
        // a socket that was never opened, answers true, so that a broken listener fails the test
        // instead of passing it.
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

std::string includer(const std::string& href, const char* extra = "")
{
    return "<Root xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
           "<xi:include href=\"" + href + "\"" + extra + "/></Root>";
}

// An inclusion that names `next`, as a file of its own.
std::string chainLink(const std::string& next)
{
    // Takes no parse attribute, so the named file is read as XML and its own inclusions are
    // followed in turn; that is what makes the chains and loops below.
    return "<Link xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + next + "\"/></Link>";
}

// XInclude inclusions are read by the program's own rules: local regular
// files only, named from the including file's folder, each included
// document read as the including one is, within one bound for all that the
// inclusions read, nested at most INCLUSION_NESTING_LIMIT deep and never
// within themselves. What cannot be read refuses the document with the
// including file, its line and the reason; nothing is fetched from the
// network and no FIFO is waited for.
TEST(xmlsource, XIncludeIsReadWithinBounds)
{
    LoopbackListener listener;
    // A port of 0 would make the URL point at nothing, and the final check on the listener would
    // then say little.
    ASSERT_GT(listener.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/x.xml";
    zrtest::TempDir dir;
    dir.write("part.xml", "<Part>7</Part>");
    dir.write("part.txt", "seven");
    dir.write("echoed.txt", "lightmap\n");
    // Two files of one name but different texts, here and in sub/. sub/inner.xml includes plain
    // `cwd.txt`, so the text that comes back tells which folder the name was taken from.
    dir.write("cwd.txt", "from the working folder");
    ASSERT_EQ(::mkdir(dir.file("sub").c_str(), 0700), 0);
    dir.write("sub/cwd.txt", "from the including file's folder");
    dir.write("sub/inner.xml", "<Inner xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"cwd.txt\" "
                               "parse=\"text\"/></Inner>");
    // Declares its own `n`. The document that includes it declares an `n` with another value, and
    // "inner-inner" shows that the two sets of entities stay apart.
    dir.write("entity.xml", "<!DOCTYPE Part [<!ENTITY n \"inner\">]><Part>&n;-&n;</Part>");
    dir.write("external.xml", "<!DOCTYPE Part [<!ENTITY n SYSTEM \"part.txt\">]>\n<Part>&n;</Part>");
    dir.write("parameter.xml", "<!DOCTYPE Part [<!ENTITY % p \"<!ENTITY n 'x'>\">\n%p;]><Part>&n;</Part>");
    // Closes a loop of two, since each row of the table is written to main.xml.
    dir.write("loop.xml", chainLink("main.xml"));
    // c1 .. c<limit> and d1 .. d<limit + 1>, each including the next.
    const int limit = zr::INCLUSION_NESTING_LIMIT;
    // The refusal starts at the innermost file and works outwards. With a limit of 3 it would be
    // d3.xml that nests too deep, then d2.xml that cannot read 'd3.xml', d1.xml that cannot read
    // 'd2.xml', and main.xml that cannot read 'd1.xml'.
    std::string deeper = "[ERROR]    XInclude processing failed\n[ERROR]    Unable to read file {dir}/d"
                         + std::to_string(limit) + ".xml: its XInclude inclusion on line 1 nests inclusions more than "
                         + std::to_string(limit) + " deep\n";
    for (int i = 1; i <= limit; ++i) {
        const std::string next = std::to_string(i + 1) + ".xml";
        // main.xml includes c1 at depth 1, so c<limit> lies exactly at the limit and has to end
        // the chain. The d files go one further.
        dir.write("c" + std::to_string(i) + ".xml", i < limit ? chainLink("c" + next) : "<Last>c</Last>");
        dir.write("d" + std::to_string(i) + ".xml", chainLink("d" + next));
    }
    // Has to exist, or the deeper chain would be refused for a missing file instead of its depth.
    dir.write("d" + std::to_string(limit + 1) + ".xml", "<Last>d</Last>");
    for (int i = limit - 1; i >= 0; --i) {
        deeper += "[ERROR]    Unable to read file {dir}/" + (i ? "d" + std::to_string(i) : std::string("main"))
                  + ".xml: its XInclude inclusion on line 1 cannot read 'd" + std::to_string(i + 1) + ".xml'\n";
    }
    // These sizes lie on both sides of the bound of 1,048,576 bytes. big.txt is one byte over and
    // exact.txt just fits. Two of half.txt come to 524,288 + 524,288, the bound itself, while
    // half.txt with halfmore.txt makes 1,048,577, although either fits alone.
    dir.write("big.txt", std::string(zr::ENTITY_TEXT_LIMIT + 1, 'b'));
    dir.write("exact.txt", std::string(zr::ENTITY_TEXT_LIMIT, 'e'));
    dir.write("half.txt", std::string(zr::ENTITY_TEXT_LIMIT / 2, 'h'));
    dir.write("halfmore.txt", std::string(zr::ENTITY_TEXT_LIMIT / 2 + 1, 'h'));
    // The byte e9 opens a UTF-8 sequence that never continues. It follows three letters, and the
    // refusal calls it byte 4, so positions count from 1.
    dir.write("latin1.txt", "caf\xe9");
    // Nothing ever writes to it: a plain blocking open for reading would hang the test instead of
    // failing it.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("part.xml", dir.file("link.xml").c_str()), 0);
    ASSERT_EQ(::symlink("selflink.xml", dir.file("selflink.xml").c_str()), 0);
    // Makes the row with `n.txt%00x` telling: a name cut at the NUL would be n.txt, which exists
    // and would be read.
    dir.write("n.txt", "en");
    // lnk/inc.xml -> ../tmpl/inc.xml, which includes frame.txt: found
    // beside the name it was reached by, not beside the link's target.
    dir.write("tmpl/inc.xml", includer("frame.txt", " parse=\"text\""));
    dir.write("tmpl/frame.txt", "beside the target");
    dir.write("lnk/frame.txt", "beside the link");
    ASSERT_EQ(::symlink("../tmpl/inc.xml", dir.file("lnk/inc.xml").c_str()), 0);
    const std::string xi = "xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
    const std::string main = dir.file("main.xml");
    // An empty `lines` means the document has to read and `read` is compared; otherwise `lines` is
    // the whole output and `read` stays unused.
    struct Case {
        const char* name;
        std::string document;
        std::string read;  // the root's text, when read
        std::string lines; // the refusal's lines, "{dir}" standing for the folder
    };
    // Some rows make sense in pairs. A fallback stands in for nowhere.xml, which is missing, but
    // not for selflink.xml, which is there and cannot be followed. main.xml may include itself as
    // text, since a text is not searched for inclusions, but as a document it is a loop. With
    // xml:base set to "sub/" the text still comes from main.xml's own folder, so the attribute has
    // no effect.
    const Case cases[] = {
        {"a document", includer("part.xml"), "7", ""},
        {"a text", includer("part.txt", " parse=\"text\""), "seven", ""},
        {"a text whole, its closing line break too", includer("echoed.txt", " parse=\"text\""), "lightmap\n", ""},
        {"its own text", includer("main.xml", " parse=\"text\""), includer("main.xml", " parse=\"text\""), ""},
        {"a file named from the including file's folder", includer("sub/inner.xml"),
         "from the including file's folder", ""},
        {"a file URL", includer("file:part.txt", " parse=\"text\""), "seven", ""},
        {"an included document's own entities", "<!DOCTYPE Root [<!ENTITY n \"outer\">]>" + includer("entity.xml"),
         "inner-inner", ""},
        {"the same file twice", "<Root " + xi + "><xi:include href=\"part.xml\"/><xi:include href=\"part.xml\"/></Root>",
         "77", ""},
        {"a fallback for a missing file",
         "<Root " + xi + "><xi:include href=\"nowhere.xml\"><xi:fallback><Alt>8</Alt>"
         "<xi:include href=\"part.txt\" parse=\"text\"/></xi:fallback></xi:include></Root>",
         "8seven", ""},
        {"inclusions as deep as they nest", includer("c1.xml"), "c", ""},
        {"one deeper", includer("d1.xml"), "", deeper},
        {"itself", includer("main.xml"), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 includes 'main.xml', which "
         "is being read already: a loop\n"},
        {"a loop of two", includer("loop.xml"), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/loop.xml: its XInclude inclusion on line 1 includes 'main.xml', which "
         "is being read already: a loop\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 cannot read 'loop.xml'\n"},
        {"a missing file", includer("nowhere.xml"), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 cannot open 'nowhere.xml': "
         "No such file or directory\n"},
        {"a network document", includer(url), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 names '" + url
             + "', which is not a local file\n"},
        {"a network text", "<Root>\n" + includer(url, " parse=\"text\"") + "</Root>", "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 2 names '" + url
             + "', which is not a local file\n"},
        {"a FIFO", includer("pipe", " parse=\"text\""), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 names 'pipe', which is not "
         "a regular file\n"},
        {"standard input", includer("-", " parse=\"text\""), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 cannot open '-': No such "
         "file or directory\n"},
        {"the user's own link, followed as for every input", includer("link.xml"), "7", ""},
        {"a link to itself, its fallback not standing in for a refusal",
         "<Root " + xi + "><xi:include href=\"selflink.xml\"><xi:fallback><Alt>8</Alt></xi:fallback></xi:include></Root>",
         "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 cannot open 'selflink.xml': "
         "Too many levels of symbolic links\n"},
        {"a file past the bound", includer("big.txt", " parse=\"text\""), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 names 'big.txt', which "
         "passes 1048576 bytes\n"},
        {"a file of exactly the bound", includer("exact.txt", " parse=\"text\""),
         std::string(zr::ENTITY_TEXT_LIMIT, 'e'), ""},
        {"files of the bound in all",
         "<Root " + xi + "><xi:include href=\"half.txt\" parse=\"text\"/><xi:include href=\"half.txt\" "
         "parse=\"text\"/></Root>", std::string(zr::ENTITY_TEXT_LIMIT, 'h'), ""},
        {"files past the bound in all",
         "<Root " + xi + "><xi:include href=\"half.txt\" parse=\"text\"/><xi:include href=\"halfmore.txt\" "
         "parse=\"text\"/></Root>", "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1: the files its inclusions "
         "read pass 1048576 bytes in all\n"},
        {"an inclusion within the same document", "<Root " + xi + "><a/><xi:include xpointer=\"a\"/></Root>", "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 names part of a document "
         "(xpointer), which is not read\n"},
        {"an inclusion of nothing", "<Root " + xi + "><xi:include/></Root>", "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 names no file: an "
         "inclusion within the same document is not read\n"},
        {"an included document's external entity", includer("external.xml"), "",
         "[ERROR]    Unable to read file {dir}/external.xml: it uses the external entity 'n', which is not read\n"
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 cannot read "
         "'external.xml'\n"},
        {"an included document's parameter entity", includer("parameter.xml"), "",
         "[ERROR]    Unable to read file {dir}/parameter.xml: it references the parameter entity 'p' on line 2, "
         "which is not read\n"
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 cannot read "
         "'parameter.xml'\n"},
        {"a text that is not UTF-8", includer("latin1.txt", " parse=\"text\""), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 names 'latin1.txt', whose "
         "text is not UTF-8 at byte 4\n"},
        {"a fallback that is all an inclusion takes",
         "<Root " + xi + "><xi:include href=\"nowhere.xml\"><xi:fallback><Alt>8</Alt></xi:fallback></xi:include></Root>",
         "8", ""},
        {"an inclusion within an inclusion",
         "<Root " + xi + ">\n<xi:include href=\"part.xml\">\n<xi:include href=\"part.txt\" parse=\"text\"/>"
         "</xi:include></Root>", "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 2 holds the XInclude element "
         "<include> on line 3: only a fallback may stand within an inclusion\n"},
        {"an inclusion within a fallback within an inclusion",
         "<Root " + xi + "><xi:include href=\"nowhere.xml\"><xi:fallback><xi:include href=\"nowhere.txt\" "
         "parse=\"text\"><xi:fallback>9</xi:fallback></xi:include></xi:fallback></xi:include></Root>", "9", ""},
        {"xml:base, which is not read",
         "<Root " + xi + " xml:base=\"sub/\"><xi:include href=\"cwd.txt\" parse=\"text\"/></Root>",
         "from the working folder", ""},
        {"a file of the kernel's own file system", includer("/proc/self/status", " parse=\"text\""), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 names '/proc/self/status', "
         "which lies on the kernel's file system proc: such files are not read\n"},
        {"an escaped NUL, which would cut the name short", includer("n.txt%00x", " parse=\"text\""), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 names 'n.txt%00x', whose "
         "name holds an escaped NUL character (%00), which no file name holds\n"},
        {"an escaped closing slash after a file's name, read as every input named so",
         includer("n.txt%2F", " parse=\"text\""), "en", ""},
        {"a file's \".\"", includer("n.txt/.", " parse=\"text\""), "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude inclusion on line 1 cannot open 'n.txt/.': "
         "Not a directory\n"},
        {"a document reached through a link, its inclusion beside the link", includer("lnk/inc.xml"),
         "beside the link", ""},
        {"a fallback alone", "<Root xmlns:x=\"http://www.w3.org/2001/XInclude\">\n<x:fallback/></Root>", "",
         "[ERROR]    XInclude processing failed\n"
         "[ERROR]    Unable to read file {dir}/main.xml: its XInclude fallback on line 2 stands outside an "
         "inclusion\n"},
    };
    // Makes the working folder the one main.xml lies in, so that a name wrongly taken from the
    // working folder finds a file with the wrong text rather than none.
    zrtest::ScopedCwd cwd(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same name for each row, as the loops and the expected lines refer to main.xml.
        dir.write("main.xml", c.document);
        zrtest::StdoutCapture out;
        zr::xmlsource source(main);
        std::string lines = c.lines;
        // Puts the real folder in place of each "{dir}", 5 characters long. The search starts over
        // from the front each time, so it ends as long as the folder's path does not itself
        // contain "{dir}".
        for (size_t at; (at = lines.find("{dir}")) != std::string::npos;)
            lines.replace(at, 5, dir.path());
        if (c.lines.empty()) {
            // Each row its own verdict: a row that does not read goes on
            // to the next.
            if (!source.isValid()) {
                ADD_FAILURE() << out.text();
                continue;
            }
            // One line per document, however many inclusions it took: the rows with two files or a
            // deep chain expect the same output as those with one.
            EXPECT_EQ(out.text(), "[INFO]     Did XInclude inclusions\n");
            xmlChar* text = xmlNodeGetContent(source.getCurrentNode());
            // Content is the text of all descendants run together, which is why two inclusions of
            // part.xml give "77" and the fallback with two parts gives "8seven".
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), c.read);
            xmlFree(text);
        } else {
            EXPECT_FALSE(source.isValid());
            EXPECT_EQ(out.text(), lines);
        }
    }
    // Asked once after the loop, for both rows that name the URL: a connection made in either
    // would still be waiting in the queue.
    EXPECT_FALSE(listener.sawConnection());
}

// A text inclusion holds what the parser reads as the same bytes inline,
// and nothing it refuses there: a part a split writes of it reads back.
// Every row is judged against the parser's own verdict on the bytes
// written inline, and against the verdict the row states.
TEST(xmlsource, ATextInclusionHoldsOnlyWhatTheParserReadsInline)
{
    zrtest::TempDir dir;
    struct Case {
        const char* name;
        std::string bytes;
        bool read;
    };
    // The accepted rows sit right at the edges of what XML allows, and many refused ones just
    // beyond: U+D7FF reads and the first surrogate after it does not, U+10FFFF reads and the next
    // value does not. No row holds '<' or '&', which would be markup inline but plain characters
    // in a text inclusion, so the two verdicts could not be compared.
    const Case cases[] = {
        {"plain text", "seven", true},
        {"tab, line feed and carriage return", "a\tb\nc\rd", true},
        {"U+007F and U+0085", "\x7f\xc2\x85", true},
        {"U+D7FF, U+E000 and U+FFFD", "\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd", true},
        {"U+10000 and U+10FFFF", "\xf0\x90\x80\x80\xf4\x8f\xbf\xbf", true},
        {"U+0001", "a\x01", false},
        {"U+001F", "\x1f", false},
        {"a zero byte", std::string("a\0b", 3), false},
        {"U+FFFE", "\xef\xbf\xbe", false},
        {"U+FFFF", "\xef\xbf\xbf", false},
        {"a surrogate", "\xed\xa0\x80", false},
        {"the last surrogate", "\xed\xbf\xbf", false},
        {"past U+10FFFF", "\xf4\x90\x80\x80", false},
        {"a lead byte past U+10FFFF", "\xf5\x80\x80\x80", false},
        {"an overlong slash of two bytes", "\xc0\xaf", false},
        {"an overlong of two bytes", "\xc1\xbf", false},
        {"an overlong of three bytes", "\xe0\x80\xaf", false},
        {"an overlong of four bytes", "\xf0\x80\x80\xaf", false},
        {"a sequence cut short", "\xe2\x82", false},
        {"a lone continuation byte", "a\x80", false},
    };
    zrtest::ScopedCwd cwd(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("part.txt", c.bytes);
        bool inline_ = false;
        {
            // Takes up what the parser prints about refused bytes, so that it does not mix with
            // the output of the inclusion checked further down.
            zrtest::StdoutCapture quiet;
            zr::XMLFileBytes bytes;
            const std::string document = "<Root>" + c.bytes + "</Root>";
            // Exactly as long as the document, with no zero byte added at the end: the parser has
            // to go by `size`. For the same reason the bytes are copied with memcpy, as one row
            // holds a zero byte.
            bytes.data.reset(new char[document.size()]);
            std::memcpy(bytes.data.get(), document.data(), document.size());
            bytes.size = document.size();
            // inline.xml is never written; the name is passed along with bytes already in memory.
            // The tree that comes back belongs to the caller, and null means the bytes were
            // refused.
            const xmlDocPtr parsed = zr::parseXMLDocument(dir.file("inline.xml"), bytes);
            inline_ = parsed != nullptr;
            if (parsed)
                xmlFreeDoc(parsed);
        }
        // Checks the table itself against the library in use, so a failure here says that the
        // row's verdict is off, not the inclusion's.
        EXPECT_EQ(inline_, c.read) << "the parser's own verdict";
        zrtest::StdoutCapture out;
        zr::xmlsource source(dir.write("main.xml", includer("part.txt", " parse=\"text\"")));
        EXPECT_EQ(source.isValid(), c.read) << out.text();
        if (source.isValid()) {
            xmlChar* text = xmlNodeGetContent(source.getCurrentNode());
            // The bytes must come through unchanged, the lone carriage return of the second row
            // included.
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(text)), c.bytes);
            xmlFree(text);
        } else {
            // Only the start of the reason is compared, because what follows differs from row to
            // row.
            EXPECT_NE(out.text().find("its XInclude inclusion on line 1 names 'part.txt', whose text "),
                std::string::npos)
                << out.text();
        }
    }
}

// What reading a document's inclusions costs is bounded by what it holds,
// whatever it holds: each folder on the inclusions' way is walked once and
// the links at a name followed once, however often the name is included;
// the inclusions and the folders are bounded.
TEST(xmlsource, InclusionsWalkEachFolderOnceWithinBounds)
{
    zrtest::TempDir dir;
    dir.write("t.txt", "x");
    // l1 -> l2 -> ... -> l40 -> t.txt: as many links as a name may pass.
    for (int i = 1; i <= zr::FolderCache::MAX_NAME_LINKS; ++i) {
        const std::string next = i < zr::FolderCache::MAX_NAME_LINKS ? "l" + std::to_string(i + 1) : "t.txt";
        ASSERT_EQ(::symlink(next.c_str(), dir.file("l" + std::to_string(i)).c_str()), 0);
    }
    // c/n1 -> ../c/n2 -> ... -> ../c/t.txt: a chain that climbs back
    // into its own folder at every link.
    ASSERT_EQ(::mkdir(dir.file("c").c_str(), 0700), 0);
    dir.write("c/t.txt", "y");
    for (int i = 1; i <= zr::FolderCache::MAX_NAME_LINKS; ++i) {
        const std::string next =
            i < zr::FolderCache::MAX_NAME_LINKS ? "../c/n" + std::to_string(i + 1) : "../c/t.txt";
        // The `..` leads out of c/ and straight back in, so following the chain naively would go
        // through the same two folders 40 times. The row that uses it expects 2 walks.
        ASSERT_EQ(::symlink(next.c_str(), dir.file("c/n" + std::to_string(i)).c_str()), 0);
    }
    ASSERT_EQ(::mkdir(dir.file("s").c_str(), 0700), 0);
    // a/x.xml and b/y.xml, each including ../common/c.txt.
    for (const char* folder : {"a", "b", "common"})
        ASSERT_EQ(::mkdir(dir.file(folder).c_str(), 0700), 0);
    dir.write("common/c.txt", "c");
    for (const char* name : {"a/x.xml", "b/y.xml"})
        dir.write(name, "<X xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"../common/c.txt\" "
                        "parse=\"text\"/></X>");
    // Named where it lies: a link's text is followed from there, and so is
    // an inclusion's name, so that a folder the temporary folder's path
    // reaches through a link is not another spelling of it.
    char* real = ::realpath(dir.path().c_str(), nullptr);
    // realpath allocates the result, so it is copied into `place` and released at once.
    ASSERT_NE(real, nullptr);
    const std::string place = real;
    std::free(real);
    const std::string xi = "xmlns:xi=\"http://www.w3.org/2001/XInclude\"";
    // `count` inclusions, one a line from line 2, the k-th naming href(k).
    const auto document = [&](int count, const std::function<std::string(int)>& href) {
        std::string text = "<Root " + xi + ">";
        for (int k = 0; k < count; ++k)
            text += "\n<xi:include href=\"" + href(k) + "\" parse=\"text\"/>";
        return text + "</Root>";
    };
    const auto sameName = [](int) { return std::string("l1"); };
    // The same folder spelt anew each time: s/../, s/../s/../, ...
    const auto newSpelling = [](int k) {
        std::string href;
        for (int i = 0; i < k; ++i)
            href += "s/../";
        return href + "t.txt";
    };
    const int most = zr::INCLUSION_COUNT_LIMIT;
    const int folders = int(zr::INCLUSION_FOLDER_LIMIT);
    // Nine names in nine folders that are not there, each with a fallback.
    std::string missing = "<Root " + xi + ">";
    // One more folder than the bound allows, and still the row expects the document to read with a
    // single walk: folders that are not there do not count towards the bound.
    for (int k = 0; k <= folders; ++k)
        missing += "\n<xi:include href=\"gone" + std::to_string(k) + "/x.txt\" parse=\"text\"><xi:fallback>"
                   + std::to_string(k) + "</xi:fallback></xi:include>";
    missing += "</Root>";
    // `inclusions`, `walks` and `links` are what InclusionWork has to hold afterwards, also when
    // the document is refused. `refusal` is the part of the last line that follows the file's
    // name.
    struct Case {
        const char* name;
        std::string document;
        int inclusions;
        unsigned walks;
        unsigned links;
        std::string refusal; // the last line, empty when read
    };
    // In the row with two folders, the 4 inclusions are a/x.xml, b/y.xml and common/c.txt once
    // from each. The rows past a bound expect one more than the bound in the counter, so the step
    // that goes too far is counted before the refusal. With `most` inclusions allowed, the first
    // one too many has k = most and stands on line most + 2.
    const Case cases[] = {
        {"300 inclusions of a name behind 40 links", document(300, sameName), 300, 1, 40, ""},
        {"300 inclusions of a name behind 40 links that climb back into their folder",
         document(300, [](int) { return std::string("c/n1"); }), 300, 2, 40, ""},
        {"documents in two folders including one folder",
         "<Root " + xi + "><xi:include href=\"a/x.xml\"/><xi:include href=\"b/y.xml\"/></Root>", 4, 4, 0, ""},
        {"as many inclusions as the bound", document(most, sameName), most, 1, 40, ""},
        {"one inclusion more", document(most + 1, sameName), most + 1, 1, 40,
         "its XInclude inclusion on line " + std::to_string(most + 2) + ": its inclusions pass "
             + std::to_string(most) + " in all"},
        {"as many folders as the bound", document(folders, newSpelling), folders, unsigned(folders), 0, ""},
        {"more folders than the bound that are not there, each taking its fallback", missing, folders + 1, 1, 0, ""},
        {"one folder more", document(folders + 1, newSpelling), folders + 1, unsigned(folders + 1), 0,
         "its XInclude inclusion on line " + std::to_string(folders + 2) + ": its inclusions walk more than "
             + std::to_string(folders) + " folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("main.xml", c.document);
        // The file written through `dir` on the line above, but named by its real path, from which
        // its inclusions are then resolved.
        const std::string main = place + "/main.xml";
        zr::XMLFileBytes bytes;
        bytes.data.reset(new char[c.document.size()]);
        std::memcpy(bytes.data.get(), c.document.data(), c.document.size());
        bytes.size = c.document.size();
        // Parsing and resolving are called one by one here, because the counters are handed out
        // through resolveInclusions.
        const xmlDocPtr parsed = zr::parseXMLDocument(main, bytes);
        ASSERT_NE(parsed, nullptr);
        zr::InclusionWork work;
        bool read = false;
        std::string lines;
        {
            zrtest::StdoutCapture out;
            // Works on the parsed tree itself and returns false on a refusal. The capture has its
            // own scope, so failures reported by the checks below are printed as usual.
            read = zr::resolveInclusions(parsed, main, &work);
            lines = out.text();
        }
        // The tree stays the caller's whether or not the inclusions could be read, so it is freed
        // on both ways. `work` and `lines` hold what the checks need.
        xmlFreeDoc(parsed);
        EXPECT_EQ(work.inclusions, c.inclusions);
        EXPECT_EQ(work.folderWalks, c.walks);
        EXPECT_EQ(work.linksFollowed, c.links);
        if (c.refusal.empty()) {
            EXPECT_TRUE(read) << lines;
        } else {
            EXPECT_FALSE(read);
            EXPECT_EQ(lines, "[ERROR]    XInclude processing failed\n[ERROR]    Unable to read file " + main + ": "
                                      + c.refusal + "\n");
        }
    }
}

// What an inclusion leaves in the tree: the inclusion element becomes the
// start marker, the included nodes follow it, then the end marker.
TEST(xmlsource, AnInclusionStandsBetweenItsMarkers)
{
    zrtest::TempDir dir;
    // The comment before the root is part of the test: the included document brings its top-level
    // nodes along, not just its root element.
    dir.write("part.xml", "<!-- part --><Part>7</Part>");
    zr::xmlsource source(dir.write("main.xml", includer("part.xml")));
    ASSERT_TRUE(source.isValid());
    // includer() writes no white space inside the root, so the first child is the inclusion's own
    // marker and not a text node.
    ASSERT_TRUE(source.gotoFirstChild());
    EXPECT_EQ(source.getCurrentNode()->type, XML_XINCLUDE_START);
    EXPECT_EQ(source.getNodeName(), "include");
    ASSERT_TRUE(source.gotoNextElement());
    EXPECT_EQ(source.getNodeName(), "comment");
    ASSERT_TRUE(source.gotoNextElement());
    EXPECT_EQ(source.getNodeName(), "Part");
    ASSERT_TRUE(source.gotoNextElement());
    // Moving between siblings does not skip the markers, so code that walks a tree with inclusions
    // meets them as nodes of their own. The end marker is the last sibling, and the next move
    // fails.
    EXPECT_EQ(source.getCurrentNode()->type, XML_XINCLUDE_END);
    EXPECT_FALSE(source.gotoNextElement());
}

// Documents may name an outside DTD or declare an external entity and still read; the outside file
// is just left alone. This differs from an included document that uses an external entity, which
// the XInclude test expects to be refused.
TEST(xmlsource, NoDTDIsLoadedAndNoExternalEntityIsRead)
{
    LoopbackListener listener;
    ASSERT_GT(listener.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/e.dtd";
    zrtest::TempDir dir;
    // Together with the files' own folder this covers both places from which the relative names
    // bad.dtd and secret.txt could be found.
    zrtest::ScopedCwd cwd(dir.path());
    // Broken on purpose: had it been loaded, the parser would have something to report, and the
    // output is expected to be empty.
    dir.write("bad.dtd", "<!ELEMENT this is not a DTD");
    dir.write("secret.txt", "secret");
    dir.write("withdtd.xml", "<!DOCTYPE Part SYSTEM \"bad.dtd\"><Part>in</Part>");
    dir.write("netdtd.xml", "<!DOCTYPE Part SYSTEM \"" + url + "\"><Part>net</Part>");
    dir.write("main.xml", "<!DOCTYPE Root [<!ENTITY s SYSTEM \"secret.txt\">]><Root><v>&s;</v></Root>");
    for (const char* name : {"withdtd.xml", "netdtd.xml", "main.xml"}) {
        SCOPED_TRACE(name);
        zrtest::StdoutCapture out;
        zr::xmlsource source(dir.file(name));
        ASSERT_TRUE(source.isValid());
        EXPECT_EQ(out.text(), "");
        xmlChar* text = xmlNodeGetContent(source.getCurrentNode());
        // Null content becomes an empty string, since building a std::string from a null pointer
        // is undefined.
        const std::string content = text ? reinterpret_cast<const char*>(text) : "";
        xmlFree(text);
        // The entity's text may not appear, though its use in <v> is no error and prints nothing.
        EXPECT_EQ(content.find("secret"), std::string::npos) << content;
    }
    EXPECT_FALSE(listener.sawConnection());
}

} // namespace
