// Dates and times of the base library.
//
// A date serial is a double counting days since 30 December 1899, 00:00 local time, the
// fraction being the time of day; routines with a one-based flag count from 31 December 1899
// instead. 0.0 (-1.0 one-based) means "no date". A Julian serial is the Julian Day Number plus
// one, with the time of day as fraction; a duration serial packs blocks, years, months and days.
// The routines that read the clock or use local time follow the process's TZ.
#pragma once

#include "platform/filetime.h"

#include <cstdint>
#include <ctime>

class tString;

bool isLeapYear(int year);

// --- the current time
tString clockText();
void clockTextWithOffset(char* out, int size, int hourOffset);
double todaySerial();
double todaySerialWithOffset(int unused, int hourOffset, bool oneBased);
double nowSerial(int pivot, int hourOffset, bool utc);

// --- serials
bool tryEncodeDate(unsigned year, unsigned month, unsigned day, double* out, unsigned pivot,
                   bool oneBased);
double encodeDate(unsigned year, unsigned month, unsigned day, unsigned pivot = 0,
                  bool oneBased = false);
double encodeDateTime(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                      unsigned second, unsigned millisecond, unsigned pivot = 0,
                      bool oneBased = false);
void decodeDate(double serial, int& year, int& month, int& day, bool oneBased = false);
void decodeDateTime(double serial, int& year, int& month, int& day, int& hour, int& minute,
                    int& second, int& millisecond, bool oneBased = false);
void decodeTime(double serial, int& hour, int& minute, int& second, int& millisecond);
// Upper 32 bits: days since 1 January of year 1 (day 1); lower 32 bits: milliseconds of the day.
std::uint64_t dateTimeToTimeStamp(double serial, bool oneBased = false);
int compareDate(double a, double b);
int compareDateTime(double a, double b);

// --- Julian serials
double julianDay(int year, int month, int day);
double julianDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond);
void julianToDate(double serial, int& year, int& month, int& day);
void decodeJulianDateTime(double serial, int& year, int& month, int& day, int& hour, int& minute,
                          int& second, int& millisecond);
int compareJulianDate(double a, double b);
int compareJulianDateTime(double a, double b);

// --- durations
double encodeDuration(int years, int months, int days, int hour, int minute, int second,
                      int millisecond, int blocks);
void decodeDuration(double serial, int& years, int& months, int& days, int& hour, int& minute,
                    int& second, int& millisecond, int& blocks);

// --- texts and other time types
// "DD/MM/YYYY suffix"
void serialToDateText(double serial, const char* suffix, tString& out);
// From "DD/MM/YYYY rest": rest receives what follows the first blank.
double dateTextToSerial(const tString& text, tString& rest);
// The fixed layout "DD/MM/YYYY HH:MM:SS.mmm".
void timeTextToParts(const tString& text, int& year, int& first, int& second, int& hour,
                     int& minute, int& seconds, int& millisecond);
void dateTextToParts(const tString& text, int& year, int& month, int& day);

// Seconds since 1970 of a file time; the file's own instant, whatever the daylight saving rule
// is now and was then.
std::time_t FileTimeToLocal(const platform::FileTime* fileTime, std::int64_t* out);
// The local calendar fields of value as a file time (the fields taken as they are).
bool timeToFileTime(const std::time_t* value, platform::FileTime* out);
bool timeToStamp(const std::time_t* value, tString& out);       // "YYYYMMDD HH:MM:SS", local
bool timeToListingText(const std::time_t* value, tString& out); // "Mmm DD HH:MM", local
bool fileTimeToGMT(const std::time_t* value, tString& out);     // "Day, DD Mmm YYYY HH:MM:SS GMT"

// Text to time_t: 1 on success, 0 when the text does not hold such a time or the time cannot
// be represented.
int stampToTime(const char* text, std::time_t* out);       // "YYYYMMDD HH:MM:SS", local
int listingTextToTime(const char* text, std::time_t* out); // "Mmm DD YYYY HH:MM", local
// "Day, DD Mmm YYYY HH:MM:SS GMT" (or a two-digit year "Day, DD Mmm YY HH:MM:SS GMT"), UTC.
int gmtTextToTime(const char* text, std::time_t* out);

// "YYYYMMDD HH:MM:SS" between local time and UTC (daylight: one hour of summer time applies).
bool localToUTC(const tString& text, tString& result, tString& error, bool daylight);
bool utcToLocal(const tString& text, tString& result, tString& error, bool daylight);
