/*
 * Tests the environment, temporary-file, language and date helpers against the real process state.
 * Each test that sets LANG, LC_ALL, TZ or a QM_TEST variable restores it or removes it before
 * finishing. Values cross a boundary: GetEnvVar returns the player's Latin-1 form and SetEnvVar
 * writes the system's form back, and the cases check that a round trip restores the original
 * bytes. The Dates fixture pins TZ to UTC for each date test, so local-time conversions give fixed
 * numbers.
 */
#include "platform/env.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/date.h"
#include "platform/locale.h"
#include "platform/memory.h"
#include "runtime/errcodes.h"

namespace {

TEST(Environment, SetGetAndUnset) {
  EXPECT_EQ(SetEnvVar("QM_TEST_VAR", "one"), 0u);
  EXPECT_EQ(SetEnvVar("QM_TEST_VAR", "two"), 0u);
  // The second set overwrote the first. The returned copy is freed with MemFree.
  char *value = GetEnvVar("QM_TEST_VAR");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "two");
  MemFree(value);
  EXPECT_EQ(UnsetEnvVar("QM_TEST_VAR"), 0u);
  EXPECT_EQ(GetEnvVar("QM_TEST_VAR"), nullptr);
  // A name holding '=' and an empty name are both refused with ERR_SETENV.
  EXPECT_EQ(SetEnvVar("BAD=NAME", "x"), static_cast<uint32_t>(ERR_SETENV));
  EXPECT_EQ(SetEnvVar("", "x"), static_cast<uint32_t>(ERR_SETENV));
}

TEST(Environment, NamesAndValuesAreConvertedAtTheBoundary) {
  struct Case {
    const char *name, *system, *latin1;
  } cases[] = {
      {"ascii", "plain", "plain"},
      {"e acute", "caf\xC3\xA9", "caf\xE9"},
      {"beyond Latin-1", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"no UTF-8", "x\xFF", "x\x1A\xFF"},
  };
  // Each case sets the raw system bytes, reads them back in the player's form, then writes that
  // form back. The system bytes must come out exactly as they went in.
  for (const Case &c : cases) {
    setenv("QM_TEST_VAR", c.system, 1);
    char *value = GetEnvVar("QM_TEST_VAR");
    ASSERT_NE(value, nullptr) << c.name;
    EXPECT_STREQ(value, c.latin1) << c.name;
    ASSERT_EQ(SetEnvVar("QM_TEST_VAR", value), 0u) << c.name;
    EXPECT_STREQ(std::getenv("QM_TEST_VAR"), c.system) << c.name;
    MemFree(value);
  }
  // Names are converted too: a Latin-1 name and value are stored in the environment as UTF-8.
  ASSERT_EQ(SetEnvVar("QM_TEST_\xC9", "\xE9"), 0u);
  EXPECT_STREQ(std::getenv("QM_TEST_\xC3\x89"), "\xC3\xA9");
  EXPECT_EQ(UnsetEnvVar("QM_TEST_\xC9"), 0u);
  EXPECT_EQ(std::getenv("QM_TEST_\xC3\x89"), nullptr);
  unsetenv("QM_TEST_VAR");
}

TEST(Environment, TemporaryFilesAreCreatedPrivateAndDistinct) {
  std::set<std::string> names;
  for (int i = 0; i < 3; i++) {
    char buffer[1024];
    // TempFileName returns the buffer it was given, holding a path to a file it has already
    // created.
    ASSERT_EQ(TempFileName(buffer), buffer);
    struct stat st;
    ASSERT_EQ(stat(buffer, &st), 0) << buffer;  // exists already: nobody can slip in first
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // No permission bits are granted to group or others.
    EXPECT_EQ(st.st_mode & 0077, 0u);
    names.insert(buffer);
  }
  for (const auto &n : names) std::filesystem::remove(n);
  // The three calls gave three distinct names.
  EXPECT_EQ(names.size(), 3u);
}

TEST(Language, LangGivesLanguageAndCountry) {
  struct Case {
    const char *lang;  // nullptr: unset
    int32_t language, country;
  };
  // Each LANG value yields a language id and a country id, looked up separately. Unset, empty, C,
  // POSIX and unrecognised values give 18 and 38. A known language with a missing or unknown
  // country keeps the language with country 38, and an unknown language with a known country keeps
  // the country, as in nb_NO.
  const Case cases[] = {
      {"de_CH.UTF-8", 1, 29}, {"C", 18, 38},         {"pt", 6, 38},
      {nullptr, 18, 38},      {"en_GB", 0, 0},       {"en_UK", 0, 0},
      {"en_US.UTF-8", 0, 1},  {"fr_FR@euro", 4, 11}, {"sv_SE", 7, 31},
      {"DE_de", 18, 38},      {"de_", 1, 38},        {"de_X", 1, 38},
      {"", 18, 38},           {"e", 18, 38},         {"nb_NO.UTF-8", 18, 21},
      {"ru_UA", 17, 37},      {"cs_CZ", 14, 7},      {"POSIX", 18, 38},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(LanguageIdFromLang(c.lang), c.language) << (c.lang ? c.lang : "(unset)");
    EXPECT_EQ(CountryIdFromLang(c.lang), c.country) << (c.lang ? c.lang : "(unset)");
  }
  // The environment itself is read.
  const char *saved = std::getenv("LANG");
  std::string keep = saved ? saved : "";
  // LANG is saved, set, then restored or removed, because GetLanguageId and GetCountryId read it
  // from the live environment.
  setenv("LANG", "it_IT.UTF-8", 1);
  EXPECT_EQ(GetLanguageId(), 3);
  EXPECT_EQ(GetCountryId(), 13);
  if (saved) setenv("LANG", keep.c_str(), 1);
  else unsetenv("LANG");
}

TEST(Language, NamesAreLatin1FolderNames) {
  // The second argument picks between two names for the same id.
  EXPECT_STREQ(GetLanguageName(1, 0), "deutsch");
  EXPECT_STREQ(GetLanguageName(1, 1), "german");
  EXPECT_STREQ(GetLanguageName(4, 0), "fran\xE7" "ais");
  EXPECT_STREQ(GetLanguageName(14, 0), "\xE8" "e\xB9" "tina");
  EXPECT_STREQ(GetLanguageName(17, 1), "unknown");
  // Id 18, the value unrecognised LANG values give, and -1 both return nullptr.
  EXPECT_EQ(GetLanguageName(18, 0), nullptr);
  EXPECT_EQ(GetLanguageName(-1, 0), nullptr);
}

// Dates are local times; a fixed zone keeps the expectations independent of the machine.
class Dates : public ::testing::Test {
 protected:
  // TZ is saved, then forced to UTC. tzset makes the C library reread it before any conversion
  // runs.
  void SetUp() override {
    const char *tz = std::getenv("TZ");
    hadTz = tz != nullptr;
    if (tz) savedTz = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    // The previous TZ is put back, or removed if there was none, and tzset rereads it.
    if (hadTz) setenv("TZ", savedTz.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  bool hadTz = false;
  std::string savedTz;
};

TEST_F(Dates, ConvertBothWaysAndRefuseDatesThatDoNotExist) {
  int64_t times[3] = {0, 0, 1234567890};
  qmDate date{};
  // The last argument picks the element of times to convert. Here it is times[2], and the result
  // below goes into times[1].
  TimeToDate(times, &date, 2);
  EXPECT_EQ(date.year, 2009u);
  EXPECT_EQ(date.month, 1u);  // February
  EXPECT_EQ(date.day, 13u);
  EXPECT_EQ(date.hours, 23u);
  EXPECT_EQ(date.minutes, 31u);
  EXPECT_EQ(date.seconds, 30u);
  EXPECT_EQ(DateToTime(&date, times, 1), 1);
  EXPECT_EQ(times[1], 1234567890);

  // Seconds from Python's calendar.timegm; dates before 1970 are negative, and the last second
  // of 1969 (-1, which the system also gives for a failure) is a date like any other.
  struct Case {
    // qmDate is initialised as seconds, minutes, hours, day, month from 0 and year. For example,
    // {0,0,0,16,8,1982} is 16 September 1982.
    qmDate date;
    int ok;
    int64_t seconds;  // when ok
  };
  const Case cases[] = {
      {{0, 0, 0, 16, 8, 1982}, 1, 400982400},       // 16 September 1982
      {{0, 0, 0, 29, 1, 2024}, 1, 1709164800},      // leap day
      {{0, 0, 0, 1, 0, 1970}, 1, 0},
      {{59, 59, 23, 31, 11, 1969}, 1, -1},
      {{0, 0, 0, 1, 0, 1960}, 1, -315619200},
      {{0, 0, 0, 13, 11, 1901}, 1, -2147558400},    // below the 32-bit range
      {{0, 0, 0, 1, 0, 1}, 1, -62135596800},
      {{59, 59, 23, 31, 11, 9999}, 1, 253402300799},
      {{0, 0, 0, 29, 1, 2023}, 0, 0},   // no such day
      {{0, 0, 0, 31, 3, 2020}, 0, 0},   // 31 April
      {{0, 0, 0, 1, 12, 2020}, 0, 0},   // month 12 does not exist (0-11)
      {{0, 0, 0, 0, 0, 2020}, 0, 0},
      {{0, 0, 25, 1, 0, 2020}, 0, 0},
      {{0, 0, 0, 1, 0, 0}, 0, 0},
      {{0, 0, 0, 1, 0, 10000}, 0, 0},
  };
  for (const auto &c : cases) {
    // t starts at 7 so that a refused date can be seen to leave it untouched.
    int64_t t[1] = {7};
    std::string where = std::to_string(c.date.day) + "." + std::to_string(c.date.month) + "." + std::to_string(c.date.year);
    // DateToTime returns 1 for real dates and 0 for impossible ones: 29 February 2023, 31 April,
    // month 12, day 0, hour 25, and years 0 and 10000. Years 1 through 9999 are accepted.
    ASSERT_EQ(DateToTime(&c.date, t, 0), c.ok) << where;
    if (!c.ok) {
      EXPECT_EQ(t[0], 7) << where << ": left as it was";
      continue;
    }
    EXPECT_EQ(t[0], c.seconds) << where;
    qmDate back{};
    TimeToDate(t, &back, 0);  // and back to the same date
    EXPECT_EQ(back.year, c.date.year) << where;
    EXPECT_EQ(back.month, c.date.month) << where;
    EXPECT_EQ(back.day, c.date.day) << where;
    // The time of day is compared as total seconds.
    EXPECT_EQ(back.hours * 3600 + back.minutes * 60 + back.seconds,
              c.date.hours * 3600 + c.date.minutes * 60 + c.date.seconds) << where;
  }
}

TEST_F(Dates, TextsHaveTheirFormats) {
  char a[kDateTextSize], b[kDateTextSize];
  // The numeric form gives an eight-character date with '-' at indexes 2 and 5, and an
  // eight-character time with ':' at index 2.
  GetDateTimeString(DATE_TEXT_NUMERIC, a, b);
  EXPECT_EQ(std::strlen(a), 8u);
  EXPECT_EQ(a[2], '-');
  EXPECT_EQ(a[5], '-');
  EXPECT_EQ(std::strlen(b), 8u);
  EXPECT_EQ(b[2], ':');
  GetDateTimeString(DATE_TEXT_TIME, a, nullptr);
  EXPECT_EQ(std::strlen(a), 8u);
  EXPECT_EQ(a[5], ':');

  const char *saved = std::getenv("LC_ALL");
  std::string keep = saved ? saved : "";
  // LC_ALL is forced to C so that the locale-dependent texts have known shapes. It is restored
  // afterwards.
  setenv("LC_ALL", "C", 1);
  GetDateTimeString(DATE_TEXT_LOCALE, a, nullptr);  // the C locale's short date: mm/dd/yy
  EXPECT_EQ(std::strlen(a), 8u);
  EXPECT_EQ(a[2], '/');
  // Under the C locale, the weekday text is the full English day name.
  GetDateTimeString(DATE_TEXT_WEEKDAY, a, nullptr);
  const std::set<std::string> days{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday",
                                   "Friday", "Saturday"};
  EXPECT_TRUE(days.count(a)) << a;
  if (saved) setenv("LC_ALL", keep.c_str(), 1);
  else unsetenv("LC_ALL");
}

}  // namespace
