/*
 * Runs the command line parser on tables of argument lists and checks its return value, its
 * printed text and the options it filled in. The parse helper builds an argv, captures standard
 * output during the call and hands back both results, while the options reach the test through the
 * reference it passed. Further tests cover the format switches, the usage text, and list files,
 * which are written to a temporary folder and then named on the command line. The options gather
 * state as words are parsed, so each parse here starts from a new object.
 */
#include "app/commandline.h"
#include "app/filelist.h"

#include "config/instantiator.h"
#include "config/type.h"
#include "platform/log.h"
#include "testsupport.h"
#include "xml/xmlserializer.h"

#include <gtest/gtest.h>

#include <functional>

namespace zr {
namespace {

// What one call of the parser gave back and printed; the parsed values themselves go into the
// caller's options.
struct ParseResult {
    bool ok;
    std::string output;
};

ParseResult parse(CommandLineOptions& options, const std::vector<std::string>& args)
{
    // The first entry stands where a program finds its own name, so the words under test start at
    // index 1.
    std::vector<const char*> argv{"thequarn"};
    for (const std::string& arg : args) {
        // These pointers refer to the strings in args, which must stay alive and unchanged until
        // the parser returns.
        argv.push_back(arg.c_str());
    }
    // The capture has to start before the parser runs and still exist when its text is read for
    // the result.
    zrtest::StdoutCapture capture;
    const bool ok = parseCommandLine(options, static_cast<int>(argv.size()), argv.data());
    return {ok, capture.text()};
}

using Strings = std::vector<std::string>;

struct ParserCase {
    Strings args;
    // The expected return value. It is independent of the message: a bad -p or -rt value prints a
    // syntax error and yet the parse succeeds.
    bool ok;
    // The parser's whole output: its lines, or nothing.
    std::string message;
    // Looks at the filled-in options; nullptr where the result and the message are enough.
    std::function<void(const CommandLineOptions&)> check;
};

// Rows that fail expect one message and leave the options unchecked. A -p or -rt value that can't
// be used is reported but skipped, and the setting keeps what it had: "-p h -p hl" leaves priority
// at the 3 set by "h", and "-rt 4x" leaves renderThreads at -1.
TEST(CommandLine, ParsesOptionsAndRejectsBadCombinations)
{
    // Set before the first parse, because the rows compare the whole output, including messages
    // from command lines that are accepted. The logger is a shared instance and this test doesn't
    // switch the level back.
    Logger::instance().setLevelEnabled(LOG_WARNING, true);
    const ParserCase cases[] = {
        {{}, false, "Syntax error, the chosen command requires a scene but no input filename was specified.\n", nullptr},
        {{"-c"}, true, "", [](const CommandLineOptions& o) { EXPECT_EQ(o.action, CREATE_CONFIG_XML); }},
        {{"-xs"}, true, "", [](const CommandLineOptions& o) { EXPECT_EQ(o.action, CREATE_CONFIG_XSD); }},
        {{"-c", "-b"}, false, "Syntax error, too many actions specified.\n", nullptr},
        {{"s.xml", "-b", "-b"}, false, "Syntax error, too many actions specified.\n", nullptr},
        {{"s.xml", "-e", "-e"}, false, "Syntax error, too many file formats specified.\n", nullptr},
        {{"s.xml", "-x", "-b"}, false, "Syntax error, -x needs argument.\n", nullptr},
        {{"s.xml", "-x", "a.xml", "b.xml"}, false, "Syntax error, more than one configuration file specified\n", nullptr},
        {{"s.xml", "-x", "a.xml", "-x", "b.xml"}, false, "Syntax error, more than one configuration file specified\n",
         nullptr},
        {{"s.xml", "-x", "a.xml", "-b"}, true, "",
         [](const CommandLineOptions& o) {
             EXPECT_EQ(o.configFiles, Strings({"a.xml"}));
             EXPECT_EQ(o.getConfigFile(0), "a.xml");
             // Only index 0 exists after a single -x; an index past the end throws instead of
             // returning an empty name.
             EXPECT_THROW(o.getConfigFile(1), std::out_of_range);
             // The word ahead of any option is the scene, while the word after -x goes to the
             // configuration files alone.
             EXPECT_EQ(o.sceneFiles, Strings({"s.xml"}));
             EXPECT_EQ(o.action, TEXTURE_BAKE);
         }},
        {{"-pmb", "0.5", "a.pc", "b.pc"}, true, "",
         [](const CommandLineOptions& o) {
             EXPECT_EQ(o.action, MERGE_POINTCLOUD_BOUNDARIES);
             // The first word after -pmb is the radius and the words after it are the clouds, so
             // the number must not show up in pointCloudFiles.
             EXPECT_FLOAT_EQ(o.mergeParameter1, 0.5f);
             EXPECT_EQ(o.pointCloudFiles, Strings({"a.pc", "b.pc"}));
         }},
        // A first word that is not wholly a finite number is a syntax error
        // naming it: the number may have been forgotten, and the file taken
        // for it would drop out of the merge.
        {{"-pmb", "a.pc", "b.pc"}, false, "Syntax error, -pmb radius a.pc is not a finite number.\n", nullptr},
        {{"-pmb", "1.pc", "b.pc"}, false, "Syntax error, -pmb radius 1.pc is not a finite number.\n", nullptr},
        {{"-pmb", "", "b.pc"}, false, "Syntax error, -pmb radius  is not a finite number.\n", nullptr},
        {{"-pmb", "1e-3", "b.pc"}, true, "",
         [](const CommandLineOptions& o) { EXPECT_FLOAT_EQ(o.mergeParameter1, 0.001f); }},
        // So is a word that reads as no finite number in single precision,
        // hexadecimal, and text after the number.
        {{"-pmb", "nan", "b.pc"}, false, "Syntax error, -pmb radius nan is not a finite number.\n", nullptr},
        {{"-pmb", "inf", "b.pc"}, false, "Syntax error, -pmb radius inf is not a finite number.\n", nullptr},
        {{"-pmb", "1e39", "b.pc"}, false, "Syntax error, -pmb radius 1e39 is not a finite number.\n", nullptr},
        {{"-pmb", "0x40", "b.pc"}, false, "Syntax error, -pmb radius 0x40 is not a finite number.\n", nullptr},
        {{"-pmb", "5x", "b.pc"}, false, "Syntax error, -pmb radius 5x is not a finite number.\n", nullptr},
        {{"-pmb", "0,5", "b.pc"}, false, "Syntax error, -pmb radius 0,5 is not a finite number.\n", nullptr},
        {{"-pmb", "1e-30", "b.pc"}, true, "",
         [](const CommandLineOptions& o) { EXPECT_FLOAT_EQ(o.mergeParameter1, 1e-30f); }},
        {{"-pmb", " 2", "b.pc"}, true, "", [](const CommandLineOptions& o) { EXPECT_EQ(o.mergeParameter1, 2.0f); }},
        {{"-pmbo", "a.pc", "b.pc"}, false, "Syntax error, -pmbo radius a.pc is not a finite number.\n", nullptr},
        {{"-pmbo", "0.5", "b.pc"}, true, "",
         [](const CommandLineOptions& o) { EXPECT_FLOAT_EQ(o.mergeParameter1, 0.5f); }},
        {{"-pmbo", "5e-2", "b.pc"}, true, "",
         [](const CommandLineOptions& o) {
             // Same word order as -pmb but an action of its own; the radius is given with an
             // exponent to show that this form is read here too.
             EXPECT_EQ(o.action, MERGE_POINTCLOUD_BOUNDARIES_ONLY);
             EXPECT_FLOAT_EQ(o.mergeParameter1, 0.05f);
             EXPECT_EQ(o.pointCloudFiles, Strings({"b.pc"}));
         }},
        {{"-pmpt", "a.pc", "b.pc", "c.pc", "-o", "m"}, false,
         "Syntax error, -pmpt point spacing a.pc is not a finite number.\n", nullptr},
        {{"-pmpt", "0.25", "0.9x", "c.pc", "-o", "m"}, false,
         "Syntax error, -pmpt normal cosine 0.9x is not a finite number.\n", nullptr},
        {{"-pmpt", "0", "9e-1", "c.pc", "-o", "m"}, true, "",
         [](const CommandLineOptions& o) {
             // Zero is an accepted spacing. It can be compared exactly, whereas 0.9 has no exact
             // float form and needs the tolerant comparison on the next line.
             EXPECT_EQ(o.mergeParameter1, 0.0f);
             EXPECT_FLOAT_EQ(o.mergeParameter2, 0.9f);
             EXPECT_EQ(o.pointCloudFiles, Strings({"c.pc"}));
         }},
        {{"-pmpt", "0.25", "0.75", "a.pc", "-o", "m"}, true, "",
         [](const CommandLineOptions& o) {
             EXPECT_EQ(o.action, MERGE_PATHTRACER_CACHES);
             // Two numbers come before the clouds, first the point spacing and then the normal
             // cosine. Their values differ, so storing them the wrong way round would fail.
             EXPECT_FLOAT_EQ(o.mergeParameter1, 0.25f);
             EXPECT_FLOAT_EQ(o.mergeParameter2, 0.75f);
             EXPECT_EQ(o.pointCloudFiles, Strings({"a.pc"}));
             EXPECT_EQ(o.outputFile, "m");
         }},
        {{"-pm", "-d"}, false, "Syntax error, -pm needs at least one pointcloud to merge.\n", nullptr},
        {{"s.xml", "-rm", "floor"}, false, "Syntax error, -rm needs at least one image to merge.\n", nullptr},
        {{"s.xml", "-im", "floor", "r1.exr", "r2.exr"}, true, "",
         [](const CommandLineOptions& o) {
             EXPECT_EQ(o.action, MERGE_IMAGES);
             // The first word after -im names the target and the rest are images, so "floor" must
             // stay out of imageFiles.
             EXPECT_EQ(o.mergeTargetName, "floor");
             EXPECT_EQ(o.imageFiles, Strings({"r1.exr", "r2.exr"}));
         }},
        {{"-rm", "floor", "r1.exr"}, false,
         "Syntax error, the chosen command requires a scene but no input filename was specified.\n", nullptr},
        {{"s.xml", "-od", "out"}, true, "", [](const CommandLineOptions& o) { EXPECT_EQ(o.outputDirectory, "out/"); }},
        {{"s.xml", "-od", "out\\"}, true, "",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.outputDirectory, "out\\"); }},
        {{"s.xml", "-od", "out/", "-od", "b"}, false, "Syntax error, more than one output directory specified\n",
         nullptr},
        {{"s.xml", "-od", ""}, false, "Syntax error, -od needs argument.\n", nullptr},
        {{"s.xml", "-od"}, false, "Syntax error, -od needs argument.\n", nullptr},
        {{"s.xml", "-o", "-x"}, true, "",
         [](const CommandLineOptions& o) {
             // -o takes the next word even if it looks like an option, so "-x" becomes the output
             // name and no configuration file is opened by it. -x itself differs: followed by
             // "-b", it reports a missing argument.
             EXPECT_EQ(o.getOutputFile(), "-x");
             EXPECT_TRUE(o.configFiles.empty());
         }},
        {{"s.xml", "-o", "a", "-o", "b"}, false, "Syntax error, more than one output file specified\n", nullptr},
        {{"s.xml", "-o"}, false, "Syntax error, -o needs argument.\n", nullptr},
        {{"s.xml", "-p", "x"}, true, "Syntax error, x is not a valid priority (h, l or n).\n",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.priority, 0u); }},
        {{"s.xml", "-p", "h", "-p", "hl"}, true, "Syntax error, hl is not a valid priority (h, l or n).\n",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.priority, 3u); }},
        {{"s.xml", "-p", "l"}, true, "", [](const CommandLineOptions& o) { EXPECT_EQ(o.priority, 1u); }},
        {{"s.xml", "-p", "n"}, true, "", [](const CommandLineOptions& o) { EXPECT_EQ(o.priority, 2u); }},
        {{"s.xml", "-p"}, false, "Syntax error, -p needs argument.\n", nullptr},
        // A count is read whole or not at all.
        {{"s.xml", "-rt", "4x"}, true, "Syntax error, 4x is not a valid input to -rt\n",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, -1); }},
        {{"s.xml", "-rt", "4.7"}, true, "Syntax error, 4.7 is not a valid input to -rt\n",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, -1); }},
        {{"s.xml", "-rt", "0x10"}, true, "Syntax error, 0x10 is not a valid input to -rt\n",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, -1); }},
        {{"s.xml", "-rt", "1e1"}, true, "", [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, 10); }},
        {{"s.xml", "-rt", " 4"}, true, "", [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, 4); }},
        {{"s.xml", "-rt", "-1"}, true, "", [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, -1); }},
        {{"s.xml", "-rt", "0"}, true, "Syntax error, 0 is not a valid input to -rt\n",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, -1); }},
        {{"s.xml", "-rt", "-3"}, true, "Syntax error, -3 is not a valid input to -rt\n",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, -1); }},
        {{"s.xml", "-rt", "x"}, true, "Syntax error, x is not a valid input to -rt\n",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, -1); }},
        {{"s.xml", "-rt", "99999999999"}, true, "Syntax error, 99999999999 is not a valid input to -rt\n",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.renderThreads, -1); }},
        {{"s.xml", "-rt"}, false, "Syntax error, -rt needs argument.\n", nullptr},
        {{"-spl", "3", "-x", "job.xml"}, true, "",
         [](const CommandLineOptions& o) {
             // Splitting needs a configuration file but no scene. The count must be a whole number
             // above zero, and unlike a bad -rt value, a bad count makes the parse fail.
             EXPECT_EQ(o.action, SPLIT_CONFIG);
             EXPECT_EQ(o.splitCount, 3);
         }},
        {{"-spl", "0", "-x", "job.xml"}, false, "Syntax error, -spl needs <num> argument.\n", nullptr},
        {{"-spl", "-2", "-x", "job.xml"}, false, "Syntax error, -spl needs <num> argument.\n", nullptr},
        {{"-spl", "abc", "-x", "job.xml"}, false, "Syntax error, -spl needs <num> argument.\n", nullptr},
        {{"-spl", "2x", "-x", "job.xml"}, false, "Syntax error, -spl needs <num> argument.\n", nullptr},
        {{"-spl", "2.5", "-x", "job.xml"}, false, "Syntax error, -spl needs <num> argument.\n", nullptr},
        {{"-spl", "99999999999", "-x", "job.xml"}, false, "Syntax error, -spl needs <num> argument.\n", nullptr},
        {{"-spl", "1e1", "-x", "job.xml"}, true, "",
         [](const CommandLineOptions& o) { EXPECT_EQ(o.splitCount, 10); }},
        {{"-x", "job.xml", "-spl"}, false, "Syntax error, -spl needs <num> argument.\n", nullptr},
        {{"-spl", "2"}, false, "Syntax error, -spl needs a configuration file (-x).\n", nullptr},
        {{"s.xml", "-pat", "whatever", "-q", "-cs", "-n", "-t24"}, true, "",
         [](const CommandLineOptions& o) {
             EXPECT_TRUE(o.quitWhenDone);
             EXPECT_TRUE(o.silentCrash);
             EXPECT_FALSE(o.display);
             // "-t24" has to be matched as a whole word, as "-t" is a different format with the
             // value 4.
             EXPECT_EQ(o.imageFormat, 5u);
             // "whatever" was used up as the argument of -pat; otherwise it would be listed here
             // as a second scene.
             EXPECT_EQ(o.sceneFiles, Strings({"s.xml"}));
         }},
        {{"s.xml", "-pat"}, false, "Syntax error, -pat needs argument.\n", nullptr},
        {{"s.xml", "-"}, false, "Syntax error, unknown option -\n", nullptr},
        {{"s.xml", "-X", "a.xml"}, false, "Syntax error, unknown option -X\n", nullptr},
        {{"", "-pm", "", "b.pc"}, true, "",
         [](const CommandLineOptions& o) {
             // Empty words are kept as file names, both before the first option and after -pm.
             // This is unlike -od, where an empty word counts as a missing argument.
             EXPECT_EQ(o.sceneFiles, Strings({""}));
             EXPECT_EQ(o.pointCloudFiles, Strings({"", "b.pc"}));
         }},
        {{"s.xml", "-i"}, false, "Syntax error, -i needs argument.\n", nullptr},
        {{"s.xml", "-ri"}, false, "Syntax error, -ri needs argument.\n", nullptr},
    };
    for (const ParserCase& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) {
            // The brackets make empty words and leading spaces visible in a failure: the words
            // "s.xml", "-od" and "" read as [s.xml][-od][].
            joined += "[" + arg + "]";
        }
        SCOPED_TRACE(joined);
        // New for every row, since file lists and "more than one" errors depend on what was parsed
        // before.
        CommandLineOptions options;
        const ParseResult result = parse(options, c.args);
        EXPECT_EQ(result.ok, c.ok);
        // Compared in full, so an extra line fails the row as much as a missing one. An empty
        // message demands that nothing was printed.
        EXPECT_EQ(result.output, c.message);
        // A failed EXPECT above doesn't stop the row, so the check also runs after a wrong result.
        if (c.check) {
            c.check(options);
        }
    }
}

// The numbers are spelled out instead of being taken from the program, so renumbering the formats
// fails here.
TEST(CommandLine, FormatOptionsSetTheirOutputFormat)
{
    const std::pair<const char*, uint32_t> formats[] = {{"-e", 1}, {"-me", 2}, {"-j", 3}, {"-t", 4}, {"-t24", 5}};
    for (const auto& format : formats) {
        CommandLineOptions options;
        // The scene word is needed because a command line without an action still requires a
        // scene.
        EXPECT_TRUE(parse(options, {"s.xml", format.first}).ok);
        EXPECT_EQ(options.imageFormat, format.second) << format.first;
    }
}

TEST(CommandLine, UsageListsEveryDocumentedLine)
{
    const std::string usage = printUsage();
    // With a start position of 0, rfind can match only at the very beginning, so this is a prefix
    // test that doesn't search the rest of the text.
    EXPECT_EQ(usage.rfind("thequarn <scene.xml> -o <outfile> -x <configuration.xml>\n-r forces camera rendering\n", 0),
              0u);
    size_t lines = 0;
    for (char c : usage) {
        // The comparison adds 1 for a newline and 0 for any other character.
        lines += c == '\n';
    }
    // Counts newlines, so adding or removing a usage line means changing this number as well.
    EXPECT_EQ(lines, 33u);
    // The doubled newline checks that a blank line sets this paragraph off from the options above
    // it.
    EXPECT_NE(usage.find("\n\noutfile is a base filename"), std::string::npos);
    // The expected last line is 46 characters long, counting its four leading spaces and the
    // newline; the two must be changed together.
    EXPECT_EQ(usage.substr(usage.size() - 46), "    More than one -ri parameter is supported.\n");
}

// Writes a list file with the program's own serializer and returns its full path, ready to follow
// -i or -pi. No entries gives a valid list without elements. A failed write is recorded as a test
// failure, but the path is returned all the same.
std::string writeList(const zrtest::TempDir& dir, const std::string& name, const Strings& entries)
{
    ZRCComplexTypeInstantiator<FileListBase> list;
    for (const std::string& entry : entries) {
        // The name given here is the tag of the entry, the same "element" that the handwritten
        // list further down uses.
        const ZRCType<std::string> value("element", entry);
        list.filelist.add(&value);
    }
    const std::string path = dir.file(name);
    EXPECT_TRUE(writeConfigXML(path, list));
    return path;
}

// Covers several lists in one command line, a list as the only source of input, an empty list and
// a missing one.
TEST(CommandLine, ListFilesExtendTheInputLists)
{
    zrtest::TempDir dir;
    // Both lists name b.xml, which shows below whether duplicates survive.
    const std::string a = writeList(dir, "a.xml", {"b.xml", "c.xml"});
    const std::string d = writeList(dir, "d.xml", {"b.xml", "e.xml"});
    const std::string empty = writeList(dir, "empty.xml", {});
    // Written by hand, as a user would.
    const std::string clouds = dir.write("clouds.xml",
                                         "<?xml version=\"1.0\"?>\n<inputspecification><filelist>"
                                         "<element>one.pc</element><element>two.pc</element>"
                                         "</filelist></inputspecification>\n");
    {
        CommandLineOptions options;
        EXPECT_TRUE(parse(options, {"s.xml", "-i", a, "-i", d, "-i", empty}).ok);
        // Entries are appended in command line order after the scene given directly. b.xml appears
        // twice because duplicates are kept, and the empty list adds nothing without being an
        // error.
        EXPECT_EQ(options.sceneFiles, Strings({"s.xml", "b.xml", "c.xml", "b.xml", "e.xml"}));
    }
    {
        CommandLineOptions options;
        // No cloud is named directly, so the two entries from the list have to satisfy the rule
        // that -pm needs at least one.
        EXPECT_TRUE(parse(options, {"-pm", "-pi", clouds, "-o", "merged"}).ok);
        EXPECT_EQ(options.pointCloudFiles, Strings({"one.pc", "two.pc"}));
    }
    {
        CommandLineOptions options;
        // The list loads without trouble but brings no clouds, so the complaint is about the merge
        // and not about the file.
        const ParseResult result = parse(options, {"-pm", "-pi", empty});
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.output, "Syntax error, -pm needs at least one pointcloud to merge.\n");
    }
    {
        CommandLineOptions options;
        // Only the path is made; no file is ever written there.
        const std::string gone = dir.file("gone.xml");
        const ParseResult result = parse(options, {"s.xml", "-i", a, "-i", gone});
        EXPECT_FALSE(result.ok);
        // Searches for the text instead of comparing the whole output, so other lines may be
        // printed around it. The two messages must follow each other directly, the one with the
        // path first.
        EXPECT_NE(result.output.find("Unable to load input file list from file: " + gone
                                     + "\nUnable to build list of input files.\n"),
                  std::string::npos)
            << result.output;
        // The list read before the failure stays in the options: a failed parse doesn't undo
        // earlier words.
        EXPECT_EQ(options.sceneFiles, Strings({"s.xml", "b.xml", "c.xml"}));
    }
    // The other two list options, each with a message naming its own kind of input.
    const std::pair<const char*, const char*> failures[] = {
        {"-pi", "Unable to build list of point cloud input files.\n"},
        {"-ri", "Unable to build list of image merge input files.\n"},
    };
    for (const auto& failure : failures) {
        CommandLineOptions options;
        // The scene is given, so its absence can't be what makes the parse fail.
        const ParseResult result = parse(options, {"s.xml", failure.first, dir.file("gone.xml")});
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.output.find(failure.second), std::string::npos) << result.output;
    }
}

} // namespace
} // namespace zr
