/*
 * Checks light records, the notes a cache file carries of which lights, environment and settings
 * its light came from. Records are built by hand, encoded to bytes, decoded again and compared
 * with the record of a run. A comparison takes the file's record first and the run's second, and
 * answers with the first difference as a sentence, or with an empty string when the file fits.
 * Later tests merge the encoded records of several parts and hold a record to the size a reader
 * takes, checking warnings through captured standard output.
 */
#include "gi/lightrecord.h"
#include "testsupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zr;

// The record most tests start from. The fields of a light are its name, scale, unlinked instances,
// held flag, digest, photon digest and digest in the earlier form. Each digest has a number of its
// own, so a comparison that reads the wrong field shows up as a difference: lamp has 11 now and 31
// in the earlier form, window 21 and 41.
LightRecord lampAndWindow()
{
    LightRecord record;
    record.direct = true;
    record.environment = true;
    record.environmentDigest = 77;
    // As a run's own record holds them: the digests in the earlier form too.
    record.earlierEnvironmentDigest = 87;
    record.lights.push_back({"lamp", 0.5f, {"floor", "wall"}, true, 11, 12, 31});
    record.lights.push_back({"window", 1.0f, {}, false, 21, 0, 41});
    return record;
}

// Sets the flags and the digest that lampAndWindow leaves alone, so the round trip covers them
// too, while mixed stays false to show that a flag nobody set does not appear on reading.
TEST(LightRecord, ReadsBackWhatItWrote)
{
    LightRecord record = lampAndWindow();
    record.shadowsIgnoreLinks = true;
    record.emission = true;
    record.emissionDigest = 88;
    std::string reason;
    const std::optional<LightRecord> read = decodeLightRecord(encodeLightRecord(record), reason);
    ASSERT_TRUE(read) << reason;
    EXPECT_TRUE(read->direct);
    EXPECT_TRUE(read->environment);
    EXPECT_TRUE(read->emission);
    EXPECT_TRUE(read->shadowsIgnoreLinks);
    EXPECT_FALSE(read->mixed);
    EXPECT_TRUE(read->described);
    EXPECT_EQ(read->environmentDigest, 77u);
    EXPECT_EQ(read->emissionDigest, 88u);
    EXPECT_EQ(read->lights[0].digest, 11u);
    EXPECT_EQ(read->lights[0].photons, 12u);
    EXPECT_EQ(read->lights[1].digest, 21u);
    ASSERT_EQ(read->lights.size(), 2u);
    EXPECT_EQ(read->lights[0].name, "lamp");
    EXPECT_EQ(read->lights[0].scale, 0.5f);
    EXPECT_EQ(read->lights[0].unlinked.names(), (std::vector<std::string>{"floor", "wall"}));
    EXPECT_TRUE(read->lights[0].held);
    EXPECT_EQ(read->lights[1].name, "window");
    EXPECT_FALSE(read->lights[1].held);
    // Comparing the decoded record with its source goes through the same function that judges
    // files, so a record written by a run is accepted by that run.
    EXPECT_EQ(lightRecordDifference(*read, record), "");
    // A record of the earlier form reads back as one.
    record.earlierDigests = true;
    // The first byte is the version, and earlierDigests alone moves it to 2 here. The decoder
    // turns that byte back into the flag, which later tells the comparison which digests of the
    // run to use.
    const std::string earlier = encodeLightRecord(record);
    ASSERT_EQ(earlier[0], '\x02');
    const std::optional<LightRecord> again = decodeLightRecord(earlier, reason);
    ASSERT_TRUE(again) << reason;
    EXPECT_TRUE(again->earlierDigests);
    EXPECT_TRUE(again->described);
}

// Every cut of a record, a version of another kind, bytes past its end and
// counts beyond the bytes left are refused with a reason, never sized.
TEST(LightRecord, DamagedRecordsAreRefused)
{
    const std::string bytes = encodeLightRecord(lampAndWindow());
    std::vector<std::pair<std::string, std::string>> rows;
    // Starts at 0, so the empty string is among the cuts, and ends one byte short of the whole
    // record.
    for (size_t cut = 0; cut < bytes.size(); ++cut) {
        rows.emplace_back("cut at " + std::to_string(cut), bytes.substr(0, cut));
    }
    // Version 4 is the form that carries GI settings. This body was written without them, so it
    // must not pass under that byte, though the version itself is known.
    rows.emplace_back("version 4", std::string(1, '\x04') + bytes.substr(1));
    rows.emplace_back("version 5", std::string(1, '\x05') + bytes.substr(1));
    rows.emplace_back("a byte past the end", bytes + '\0');
    std::string manyLights = bytes;
    // Bytes 2 to 5, after the version and the flags, count the lights. All ones make 4294967295,
    // far more than the bytes left could describe.
    manyLights[2] = manyLights[3] = manyLights[4] = manyLights[5] = '\xFF';
    rows.emplace_back("4 billion lights", manyLights);
    std::string longName = bytes;
    // The length of the first name starts at byte 6, low byte first. Lamp has length 4; with the
    // three low bytes set and the high one still 0 it becomes 0x00FFFFFF, or 16777215, one short
    // of 16 MiB.
    longName[6] = longName[7] = longName[8] = '\xFF';
    rows.emplace_back("a name of 16 MiB", longName);
    for (const auto& row : rows) {
        // A fresh string for each row, so a reason found below was given by this call and not left
        // over from the row before.
        std::string reason;
        EXPECT_FALSE(decodeLightRecord(row.second, reason)) << row.first;
        EXPECT_FALSE(reason.empty()) << row.first;
    }
}

TEST(LightRecord, TheDifferenceNamesWhatTheFileHoldsOtherwise)
{
    const LightRecord run = lampAndWindow();
    // Each row changes a copy of the run's record and gives the exact sentence expected, empty for
    // no difference. The lambdas capture nothing, which is what lets them convert to plain
    // function pointers.
    struct Row {
        const char* name;
        void (*change)(LightRecord&);
        const char* difference;
    };
    const Row rows[] = {
        {"the same", [](LightRecord&) {}, ""},
        {"what the file ended up holding", [](LightRecord& r) { r.lights[1].held = true; }, ""},
        {"no direct light", [](LightRecord& r) { r.direct = false; },
            "it holds no direct light of the lights, which this run puts in it"},
        {"no environment", [](LightRecord& r) { r.environment = false; },
            "it holds no light of the environment, which this run puts in it"},
        {"emission", [](LightRecord& r) { r.emission = true; },
            "it holds light of what surfaces emit, which this run does not put in it"},
        {"another light", [](LightRecord& r) { r.lights.push_back({"sun", 1.0f, {}, true}); },
            "it holds light sun, which this run does not put in it"},
        {"a light fewer", [](LightRecord& r) { r.lights.pop_back(); },
            "it holds no light window, which this run puts in it"},
        {"another scale", [](LightRecord& r) { r.lights[0].scale = 1.0f; },
            "it holds light lamp at IndirectLightScale 1, this run at 0.5"},
        {"other links", [](LightRecord& r) { r.lights[0].unlinked = {"floor"}; },
            "it holds light lamp linked to other instances than in this run"},
        {"shadows across the links", [](LightRecord& r) { r.shadowsIgnoreLinks = true; },
            "it holds its lights shadowed under shadowsIgnoreLightLinks true, this run under false"},
        {"other links, shadowed across them",
            [](LightRecord& r) {
                // Two differences at once: the links are reported and the shadows are not, so the
                // order of the checks is part of what the row fixes.
                r.lights[0].unlinked = {"floor"};
                r.shadowsIgnoreLinks = true;
            },
            "it holds light lamp linked to other instances than in this run"},
        {"a light twice", [](LightRecord& r) { r.lights.push_back(r.lights[0]); },
            "it holds its lights in another number than this run puts in it"},
        {"a light that shone otherwise", [](LightRecord& r) { r.lights[0].digest = 13; },
            "it holds light lamp as it shone under other settings than in this run (its kind, colour, intensity, "
            "placement, cone, area, attenuation or shadows)"},
        {"photons of another power", [](LightRecord& r) { r.lights[0].photons = 13; },
            "it holds photons of light lamp at another power than this run (PhotonIntensity)"},
        {"another environment", [](LightRecord& r) { r.environmentDigest = 78; },
            "it holds the light of the environment under other sky or environment settings than this run"},
        {"a merge of different light", [](LightRecord& r) { r.mixed = true; },
            "it holds a merge of caches of different light"},
        // Written before records left out what changes no light: compared
        // by the digests in that form.
        {"an earlier record of the same light",
            [](LightRecord& r) {
                // The file's digests are set to the run's earlier ones: 31 and 41 for the lights,
                // 87 for the environment. With earlierDigests set they are held against those and
                // match, though the run's current digests are 11, 21 and 77.
                r.earlierDigests = true;
                r.lights[0].digest = 31;
                r.lights[1].digest = 41;
                r.environmentDigest = 87;
            },
            ""},
        {"an earlier record of a light that shone otherwise",
            [](LightRecord& r) {
                // Lamp keeps 11, the run's current digest. In the earlier form it is compared with
                // 31, so equality with the current one does not help it.
                r.earlierDigests = true;
                r.lights[1].digest = 41;
                r.environmentDigest = 87;
            },
            "it holds light lamp as it shone under other settings than in this run (its kind, colour, intensity, "
            "placement, cone, area, attenuation or shadows)"},
        {"an earlier record of another environment",
            [](LightRecord& r) {
                // Both lights match in the earlier form, and only the environment is left at 77
                // against 87, so the comparison gets past the lights to report it.
                r.earlierDigests = true;
                r.lights[0].digest = 31;
                r.lights[1].digest = 41;
            },
            "it holds the light of the environment under other sky or environment settings than this run"},
        {"a record of names alone", [](LightRecord& r) {
             // Without described the digests say nothing, so 13 and 78 are passed over and the
             // names, scales and links alone decide.
             r.described = false;
             r.lights[0].digest = 13;
             r.environmentDigest = 78;
         }, ""},
    };
    for (const Row& row : rows) {
        // Every row starts from a new copy, so changes do not add up. The file goes first in the
        // call: swapped, the sentences would tell of the run as though it were the file.
        LightRecord file = lampAndWindow();
        row.change(file);
        EXPECT_EQ(lightRecordDifference(file, run), row.difference) << row.name;
    }
}

// Emission's digest is compared where both hold what surfaces emit; a record
// of names alone (as files wrote before records held digests) reads back as
// such, with no digests.
TEST(LightRecord, EmissionAndRecordsOfNamesAlone)
{
    LightRecord run = lampAndWindow();
    run.emission = true;
    run.emissionDigest = 88;
    // Copied after emission is set, so both sides hold it and the digests, 89 against 88, are the
    // one thing that differs.
    LightRecord file = run;
    file.emissionDigest = 89;
    EXPECT_EQ(lightRecordDifference(file, run),
        "it holds the light of what surfaces emit under other emission settings than this run");
    // Version 1: version, flags, a count of no lights.
    const std::string namesAlone("\x01\x03\x00\x00\x00\x00", 6);
    std::string reason;
    const std::optional<LightRecord> read = decodeLightRecord(namesAlone, reason);
    ASSERT_TRUE(read) << reason;
    EXPECT_FALSE(read->described);
    EXPECT_TRUE(read->direct);
    EXPECT_TRUE(read->environment);
    // Starts as true, so the false found afterwards was set by the call. The digest 5 below has
    // nothing to match in the file and must not count as a difference.
    bool described = true;
    LightRecord ours;
    ours.direct = ours.environment = true;
    ours.environmentDigest = 5;
    EXPECT_EQ(fileRecordDifference(namesAlone, ours, &described), "");
    EXPECT_FALSE(described);
}

// The GI settings a file's light was computed under read back and are
// compared where the run records them: the first that differs, one the file
// lacks or holds beside the run's is named with both values; a record
// written before records held settings holds light of unknown settings and
// is no run's own, whatever its form; a run that records no settings (a
// record made by hand) compares the light alone.
TEST(LightRecord, TheGISettingsAFileWasComputedUnderAreCompared)
{
    LightRecord run = lampAndWindow();
    run.settingsRecorded = true;
    run.settings = {{"ptDepth", "5"}, {"secondaryIntensity", "1"}};
    // The comparison puts this name into its advice on how to record missing settings, so the
    // expected sentences below say ptUseFile.
    run.useFileSetting = "ptUseFile";
    std::string reason;
    const std::string bytes = encodeLightRecord(run);
    ASSERT_EQ(bytes[0], '\x04');
    const std::optional<LightRecord> read = decodeLightRecord(bytes, reason);
    ASSERT_TRUE(read) << reason;
    EXPECT_TRUE(read->settingsRecorded);
    ASSERT_EQ(read->settings.size(), 2u);
    EXPECT_EQ(read->settings[1].name, "secondaryIntensity");
    EXPECT_EQ(read->settings[1].value, "1");
    EXPECT_EQ(lightRecordDifference(*read, run), "");
    // The last 30 cuts, from 30 bytes lost down to a single one. A settings list that breaks off
    // must be refused, not read as a shorter list.
    for (size_t cut = bytes.size() - 30; cut < bytes.size(); ++cut) {
        EXPECT_FALSE(decodeLightRecord(bytes.substr(0, cut), reason)) << cut;
    }
    struct Row {
        const char* name;
        void (*change)(LightRecord&);
        const char* difference;
    };
    const Row rows[] = {
        {"the same", [](LightRecord&) {}, ""},
        {"another value", [](LightRecord& r) { r.settings[0].value = "1"; },
            "it holds light computed under ptDepth 1, this run under 5"},
        {"a setting it lacks", [](LightRecord& r) { r.settings.pop_back(); },
            "it holds light computed without secondaryIntensity, this run under secondaryIntensity 1"},
        {"a setting this run does not read", [](LightRecord& r) { r.settings.push_back({"mcDepth", "3"}); },
            "it holds light computed under mcDepth 3, which this run does not read"},
        {"the light first", [](LightRecord& r) {
             // The setting and the light both differ, and the light is the one reported: settings
             // are looked at after the light itself.
             r.settings[0].value = "1";
             r.lights[0].digest = 13;
         }, "it holds light lamp as it shone under other settings than in this run (its kind, colour, intensity, "
            "placement, cone, area, attenuation or shadows)"},
        {"a record of the lights alone (version 3)", [](LightRecord& r) { r.settingsRecorded = false; },
            "it does not record the GI settings its light was computed under (written before records held them): "
            "write it once under ptUseFile Overwrite to record them"},
        {"a record of the earlier digests (version 2)",
            [](LightRecord& r) {
                // The earlier digests are filled in to match the run. Left at the current ones,
                // the row would stop at lamp and never reach the missing settings.
                r.earlierDigests = true;
                r.lights[0].digest = 31;
                r.lights[1].digest = 41;
                r.environmentDigest = 87;
            },
            "it does not record the GI settings its light was computed under (written before records held them): "
            "write it once under ptUseFile Overwrite to record them"},
        {"a record of names alone (version 1)", [](LightRecord& r) { r.described = false; },
            "it does not record the GI settings its light was computed under (written before records held them): "
            "write it once under ptUseFile Overwrite to record them"},
        {"a merge of different light", [](LightRecord& r) { r.mixed = true; },
            "it holds a merge of caches of different light"},
    };
    for (const Row& row : rows) {
        // The changed record goes through bytes before it is compared, so the row judges what a
        // file can hold in its form and not what the structure in memory still carries, such as
        // settings beside a false settingsRecorded.
        LightRecord file = run;
        row.change(file);
        // As written and read back: an older form loses its settings.
        const std::optional<LightRecord> stored = decodeLightRecord(encodeLightRecord(file), reason);
        ASSERT_TRUE(stored) << row.name << ": " << reason;
        EXPECT_EQ(lightRecordDifference(*stored, run), row.difference) << row.name;
    }
    // The roles are turned here: the run is the one without settings. The file's ptDepth of 1
    // against 5 is then no difference, since the run has nothing to compare it with.
    LightRecord unset = run;
    unset.settingsRecorded = false;
    LightRecord older = run;
    older.settings[0].value = "1";
    EXPECT_EQ(lightRecordDifference(older, unset), "");
}

// A merge keeps the record its parts share, records mixed light where two
// differ or a part's record names other bytes (with the line), and none
// where a part records none.
TEST(LightRecord, AMergeHoldsWhatItsPartsHold)
{
    // Three records to merge: a is the base, b differs in one setting only and c in the digest of
    // lamp only. Either difference must be enough to make a merge mixed.
    LightRecord lamp = lampAndWindow();
    lamp.settingsRecorded = true;
    lamp.settings = {{"fgRays", "16"}};
    LightRecord otherSettings = lamp;
    otherSettings.settings[0].value = "32";
    LightRecord brighter = lamp;
    brighter.lights[0].digest = 13;
    const std::string a = encodeLightRecord(lamp), b = encodeLightRecord(otherSettings),
                      c = encodeLightRecord(brighter);
    // A merge of unlike parts names no lights or settings; its record holds the mixed flag alone,
    // and the rows expect exactly these bytes.
    LightRecord mixedLight;
    mixedLight.mixed = true;
    const std::string mixed = encodeLightRecord(mixedLight);
    const std::optional<std::string> none;
    // The third member of a part says that the record beside it was written for other bytes. A
    // missing record normally leaves the merge without one, but parts that disagree win over that:
    // with p1 empty, p3 is compared with p2, the first part that has a record, and the merge is
    // mixed.
    const struct {
        const char* name;
        std::vector<RecordedPart> parts;
        std::optional<std::string> merged;
        const char* line;
    } rows[] = {
        {"one part", {{"p1", a}}, a, nullptr},
        {"the same record", {{"p1", a}, {"p2", a}, {"p3", a}}, a, nullptr},
        {"other light", {{"p1", a}, {"p2", c}}, mixed, "Cache p2 holds other light than p1: the merge records that "
                                                      "it holds mixed light"},
        {"other settings", {{"p1", a}, {"p2", b}}, mixed, "Cache p2 holds other light than p1"},
        {"a part without a record", {{"p1", a}, {"p2", none}}, none, nullptr},
        {"the first without a record", {{"p1", none}, {"p2", a}}, none, nullptr},
        {"none without and other light", {{"p1", none}, {"p2", a}, {"p3", c}}, mixed,
            "Cache p3 holds other light than p2"},
        {"a record of other bytes", {{"p1", a}, {"p2", none, true}}, mixed,
            "Cache p2 has a record beside it written for other bytes: the merge records that it holds mixed light"},
    };
    for (const auto& row : rows) {
        // Must stand before the merge, which prints its warning to standard output, and is made
        // anew for each row so that one row's warning cannot satisfy another. The two words passed
        // to the merge appear in the warning as the kind of file and the name of the result.
        zrtest::StdoutCapture capture;
        const std::optional<std::string> merged = mergedLightRecord(row.parts, "Cache", "the merge");
        EXPECT_EQ(merged, row.merged) << row.name;
        const std::string log = capture.text();
        // Only the start of a warning is looked for, so a row may give a shortened line. A row
        // without one must stay silent about mixed light.
        if (row.line) {
            EXPECT_NE(log.find(std::string("[WARNING]  ") + row.line), std::string::npos) << row.name << log;
        } else {
            EXPECT_EQ(log.find("mixed light"), std::string::npos) << row.name << log;
        }
    }
}

} // namespace

namespace {

using namespace zr;

// A record larger than any reader takes is not written: the file is read as
// one that records nothing, not refused as damaged.
TEST(LightRecord, ARecordLargerThanAReaderTakesIsNotKept)
{
    // Exactly 64 MiB of filler, the largest size kept; one byte more gives 67108865 and an empty
    // result. Its contents are not a record, as only the size matters here.
    const std::string fits(MAX_LIGHT_RECORD_BYTES, 'x');
    zrtest::StdoutCapture quiet;
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 64 MiB strings on a failure.
    EXPECT_TRUE(keptLightRecord(fits, "cache.ptc") == fits);
    EXPECT_EQ(keptLightRecord(fits + "x", "cache.ptc"), "");
    EXPECT_NE(quiet.text().find("[WARNING]  The record of the light cache.ptc holds is 67108865 bytes, more than "
                                "the 67108864 a reader takes: the file records none"),
        std::string::npos)
        << quiet.text();
}

} // namespace
