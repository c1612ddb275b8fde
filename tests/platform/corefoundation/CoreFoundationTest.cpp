/*
 * Exercises the CoreFoundation functions used here: strings and their formats, reference counting,
 * number conversion, data, UUIDs and bundle lookup. Most tests record ZqCFLiveObjectCount first
 * and compare it at the end, so every object created must be released exactly once. CFSTR
 * constants are compared by pointer because they are interned and ignore releases. The bundle test
 * must load the sample bundle's object with dlopen before the bundle can be found by its
 * identifier.
 */
#include "corefoundation/CoreFoundation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <dlfcn.h>
#include <string>

namespace
{

// Uses the direct UTF-8 pointer and returns "<null>" when none is available, so a failed creation
// shows up as a readable mismatch.
std::string text (CFStringRef s)
{
    const char* p = CFStringGetCStringPtr (s, kCFStringEncodingUTF8);
    return p != nullptr ? p : "<null>";
}

TEST (CoreFoundationTest, StringsAndTheirFormats)
{
    const auto live = ZqCFLiveObjectCount();
    CFStringRef input = CFSTR ("Input");
    EXPECT_EQ (input, CFSTR ("Input")); // constants are interned
    EXPECT_EQ (CFGetTypeID (input), CFStringGetTypeID());

    CFStringRef name = CFStringCreateWithFormat (nullptr, nullptr, CFSTR ("%@ %u"), input, 3u);
    EXPECT_EQ (text (name), "Input 3");
    EXPECT_EQ (CFStringGetLength (name), 7);
    EXPECT_FALSE (CFEqual (name, input));
    CFStringRef same = CFStringCreateWithCString (nullptr, "Input 3", kCFStringEncodingUTF8);
    EXPECT_TRUE (CFEqual (name, same));

    // Eight bytes fit the seven characters plus the terminator.
    char buffer[8];
    EXPECT_TRUE (CFStringGetCString (name, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ (buffer, "Input 3");
    EXPECT_FALSE (CFStringGetCString (name, buffer, 7, kCFStringEncodingUTF8)); // no room for the terminator

    const int32_t seven = 7;
    CFNumberRef number = CFNumberCreate (nullptr, kCFNumberSInt32Type, &seven);
    CFStringRef mixed = CFStringCreateWithFormat (
        nullptr, nullptr, CFSTR ("%d%% of %s: %@, %lu, %05.1f, %x"), -5, "all", number, 12ul, 2.25, 255u);
    // %05.1f rounds 2.25 to one decimal and zero-pads it to width five, giving 002.2. %@ prints
    // the number object's value and %x gives lowercase hex.
    EXPECT_EQ (text (mixed), "-5% of all: 7, 12, 002.2, ff");
    // An unsupported conversion or a null format yields no string at all rather than partial text.
    EXPECT_EQ (CFStringCreateWithFormat (nullptr, nullptr, CFSTR ("%q"), 1), nullptr);
    EXPECT_EQ (CFStringCreateWithFormat (nullptr, nullptr, nullptr), nullptr);

    for (CFTypeRef object : { CFTypeRef (name), CFTypeRef (same), CFTypeRef (number), CFTypeRef (mixed) })
        CFRelease (object);
    EXPECT_EQ (ZqCFLiveObjectCount(), live);
}

TEST (CoreFoundationTest, RetainAndReleaseCountReferences)
{
    const auto live = ZqCFLiveObjectCount();
    CFStringRef s = CFStringCreateWithCString (nullptr, "x", kCFStringEncodingUTF8);
    EXPECT_EQ (CFGetRetainCount (s), 1);
    EXPECT_EQ (CFRetain (s), s);
    EXPECT_EQ (CFGetRetainCount (s), 2);
    CFRelease (s);
    // After one of the two releases the object is still alive, one above the starting count.
    EXPECT_EQ (ZqCFLiveObjectCount(), live + 1);
    CFRelease (s);
    EXPECT_EQ (ZqCFLiveObjectCount(), live);

    CFRelease (CFSTR ("constant")); // constants ignore releases
    EXPECT_EQ (text (CFSTR ("constant")), "constant");
    CFRelease (nullptr);
    EXPECT_EQ (CFRetain (nullptr), nullptr);
    // Null compares unequal even to null, and its type id is 0.
    EXPECT_FALSE (CFEqual (nullptr, nullptr));
    EXPECT_EQ (CFGetTypeID (nullptr), 0u);
}

TEST (CoreFoundationTest, NumbersConvertOnlyWhenExact)
{
    struct Case
    {
        const char* what;
        CFNumberType storedType;
        double stored; // converted to the stored type
        CFNumberType askedType;
        bool exact;
        int64_t asInteger;
    };
    // asInteger is what lands in the output even when the conversion is inexact. 2^32+1 keeps its
    // low 32 bits (1), 1.5 truncates to 1, -300 wraps as int8_t, and 1e30 clamps to INT64_MAX.
    const Case cases[] = {
        { "int32 1 as int32", kCFNumberSInt32Type, 1, kCFNumberSInt32Type, true, 1 },
        { "int64 2^32+1 as int32", kCFNumberSInt64Type, 4294967297.0, kCFNumberSInt32Type, false, 1 },
        { "double 1.0 as int32", kCFNumberFloat64Type, 1.0, kCFNumberSInt32Type, true, 1 },
        { "double 1.5 as int32", kCFNumberFloat64Type, 1.5, kCFNumberSInt32Type, false, 1 },
        { "int16 -300 as int8", kCFNumberSInt16Type, -300, kCFNumberSInt8Type, false, int8_t (-300) },
        { "int32 -3 as int64", kCFNumberSInt32Type, -3, kCFNumberSInt64Type, true, -3 },
        { "double 1e30 as int64", kCFNumberFloat64Type, 1e30, kCFNumberSInt64Type, false, INT64_MAX },
    };
    for (const auto& c : cases)
    {
        // Both sides are zeroed unions wide enough for any tested type, so a narrow write leaves
        // the remaining bytes zero.
        union
        {
            int8_t i8;
            int16_t i16;
            int32_t i32;
            int64_t i64;
            double f64;
        } in {}, out {};
        // No case stores an int8, and the default branch covers the Float64 cases.
        switch (c.storedType)
        {
            case kCFNumberSInt16Type: in.i16 = int16_t (c.stored); break;
            case kCFNumberSInt32Type: in.i32 = int32_t (c.stored); break;
            case kCFNumberSInt64Type: in.i64 = int64_t (c.stored); break;
            default: in.f64 = c.stored; break;
        }
        CFNumberRef n = CFNumberCreate (nullptr, c.storedType, &in);
        ASSERT_NE (n, nullptr) << c.what;
        EXPECT_EQ (bool (CFNumberGetValue (n, c.askedType, &out)), c.exact) << c.what;
        // Only the member that matches the asked type is read; the cases ask only for int8, int32
        // and int64.
        const int64_t got = c.askedType == kCFNumberSInt8Type ? out.i8
            : c.askedType == kCFNumberSInt32Type              ? out.i32
                                                              : out.i64;
        EXPECT_EQ (got, c.asInteger) << c.what;
        CFRelease (n);
    }

    const double half = 0.5;
    CFNumberRef real = CFNumberCreate (nullptr, kCFNumberFloat64Type, &half);
    float f = 0;
    // 0.5 is exactly representable as a float, so the double-to-float conversion counts as exact.
    EXPECT_TRUE (CFNumberGetValue (real, kCFNumberFloat32Type, &f));
    EXPECT_EQ (f, 0.5f);
    EXPECT_TRUE (CFNumberIsFloatType (real));
    // A string object passed as a number is refused.
    EXPECT_FALSE (CFNumberGetValue (reinterpret_cast<CFNumberRef> (CFSTR ("1")), kCFNumberSInt32Type, &f));
    CFRelease (real);
}

TEST (CoreFoundationTest, DataAndUuids)
{
    const uint8_t bytes[] = { 1, 2, 3 };
    CFDataRef data = CFDataCreate (nullptr, bytes, 3);
    EXPECT_EQ (CFDataGetLength (data), 3);
    EXPECT_EQ (CFDataGetBytePtr (data)[2], 3);
    EXPECT_EQ (CFGetTypeID (data), CFDataGetTypeID());
    // A null byte pointer with a nonzero length yields no data object.
    EXPECT_EQ (CFDataCreate (nullptr, nullptr, 4), nullptr);
    CFRelease (data);

    CFUUIDRef constant =
        CFUUIDGetConstantUUIDWithBytes (nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ (
        constant, CFUUIDGetConstantUUIDWithBytes (nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16));
    CFUUIDRef made = CFUUIDCreateFromUUIDBytes (nullptr, CFUUIDGetUUIDBytes (constant));
    EXPECT_NE (made, constant);
    EXPECT_TRUE (CFEqual (made, constant));
    EXPECT_EQ (CFUUIDGetUUIDBytes (made).byte15, 16);
    CFUUIDRef other = CFUUIDGetConstantUUIDWithBytes (nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 17);
    EXPECT_FALSE (CFEqual (made, other));
    // Objects of different types never compare equal.
    EXPECT_FALSE (CFEqual (made, CFSTR ("not a uuid")));
    CFRelease (made);
}

TEST (CoreFoundationTest, BundlesAreFoundFromTheirLoadedObject)
{
    CFStringRef identifier = CFSTR ("com.example.zq.sample");
    EXPECT_EQ (CFBundleGetBundleWithIdentifier (identifier), nullptr); // not loaded yet

    void* handle = dlopen (ZQ_SAMPLE_BUNDLE "/Contents/Linux/Sample.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (handle, nullptr) << dlerror();

    CFBundleRef bundle = CFBundleGetBundleWithIdentifier (identifier);
    ASSERT_NE (bundle, nullptr);
    // Repeated lookups return the same bundle object.
    EXPECT_EQ (CFBundleGetBundleWithIdentifier (identifier), bundle);
    EXPECT_TRUE (CFEqual (CFBundleGetIdentifier (bundle), identifier));
    EXPECT_EQ (CFBundleGetBundleWithIdentifier (CFSTR ("com.example.zq.absent")), nullptr);

    CFURLRef url = CFBundleCopyResourceURL (bundle, CFSTR ("Notes"), CFSTR ("txt"), nullptr);
    ASSERT_NE (url, nullptr);
    EXPECT_TRUE (CFURLResourceIsReachable (url, nullptr));
    char path[4096];
    ASSERT_TRUE (CFURLGetFileSystemRepresentation (url, true, reinterpret_cast<uint8_t*> (path), sizeof path));
    // realpath resolves the sample path, because the URL's filesystem representation is the
    // absolute, resolved path. It allocates its result, hence the free.
    char* real = realpath (ZQ_SAMPLE_BUNDLE, nullptr);
    EXPECT_EQ (std::string (path), std::string (real) + "/Contents/Resources/Notes.txt");
    free (real);
    CFRelease (url);

    // A resource is found only when both its name and its extension match.
    EXPECT_EQ (CFBundleCopyResourceURL (bundle, CFSTR ("Missing"), CFSTR ("png"), nullptr), nullptr);
    EXPECT_EQ (CFBundleCopyResourceURL (bundle, CFSTR ("Notes"), CFSTR ("png"), nullptr), nullptr);

    CFURLRef folder = CFBundleCopyBundleURL (bundle);
    EXPECT_TRUE (CFURLResourceIsReachable (folder, nullptr));
    CFRelease (folder);
    CFURLRef gone = CFURLCreateWithFileSystemPath (nullptr, CFSTR ("/nonexistent/zq"), kCFURLPOSIXPathStyle, false);
    // Reachability reflects whether the path exists on disk, not only whether the URL is well
    // formed.
    EXPECT_FALSE (CFURLResourceIsReachable (gone, nullptr));
    CFRelease (gone);
    dlclose (handle);
}

} // namespace
