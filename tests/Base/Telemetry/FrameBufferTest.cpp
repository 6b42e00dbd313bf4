// The record layout of telemetry frames.
#include "Telemetry/FrameBuffer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

using Telemetry::FrameBuffer;

namespace {

// Assembles the bytes from the highest, p[7], down to the lowest, so the result doesn't depend on
// the machine's byte order. The shifts work on an unsigned value, and the final cast restores the
// sign of times such as -7.
int64_t readInt64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return static_cast<int64_t>(v);
}

// Each byte is widened before its shift; otherwise a p[3] of 128 or more would be shifted into the
// sign bit of an int.
uint32_t readUint32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

TEST(TelemetryFrame, EmptyFrameIsOneFrameRecordWithItsDuration)
{
    FrameBuffer frame(1000);
    frame.close(1017);
    ASSERT_EQ(frame.used(), 24);
    const uint8_t* d = frame.data();
    EXPECT_EQ(d[0], 3);
    // The duration is the close time minus the start time: 1017 - 1000.
    EXPECT_EQ(readInt64(d + 8), 17);
    EXPECT_EQ(readUint32(d + 16), 24u);
    // The gaps after the type byte and after the length must be zero, not leftover memory.
    for (int i : {1, 2, 3, 4, 5, 6, 7, 20, 21, 22, 23})
        EXPECT_EQ(d[i], 0) << i;
}

TEST(TelemetryFrame, ScopesAndCountersNestInOrder)
{
    FrameBuffer frame(0);
    frame.appendNamed(FrameBuffer::ScopeBegin, 5, "abc");
    frame.appendNamed(FrameBuffer::CounterBegin, -7, "QueuedState");
    frame.appendEnd(FrameBuffer::CounterEnd, 0);
    frame.appendEnd(FrameBuffer::ScopeEnd, 9);
    frame.close(10);
    // A frame record takes 24 bytes, a named record 16 plus 64 for the name, and an end record 16.
    // The records therefore start at 0, 24, 104, 184 and 200, the offsets used below.
    ASSERT_EQ(frame.used(), 24 + 80 + 80 + 16 + 16);
    const uint8_t* d = frame.data();
    EXPECT_EQ(readUint32(d + 16), static_cast<uint32_t>(frame.used()));
    const uint8_t* scope = d + 24;
    EXPECT_EQ(scope[0], 1);
    EXPECT_EQ(readInt64(scope + 8), 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(scope + 16)), "abc");
    // From the terminator of "abc" on, the whole name field must be zero.
    for (int i = 3; i < 64; ++i)
        EXPECT_EQ(scope[16 + i], 0) << i;
    const uint8_t* counter = d + 104;
    EXPECT_EQ(counter[0], 5);
    EXPECT_EQ(readInt64(counter + 8), -7);
    EXPECT_EQ(d[184], 6);
    EXPECT_EQ(readInt64(d + 192), 0);
    EXPECT_EQ(d[200], 2);
    EXPECT_EQ(readInt64(d + 208), 9);
}

TEST(TelemetryFrame, LongNamesAreCutTo64BytesWithoutTerminator)
{
    const std::string name(70, 'x');
    FrameBuffer frame(0);
    frame.appendNamed(FrameBuffer::ScopeBegin, 0, name.c_str());
    frame.appendEnd(FrameBuffer::ScopeEnd, 0);
    const uint8_t* scope = frame.data() + 24;
    // The name fills its field, so the string needs an explicit length; reading up to a terminator
    // would run into the next record.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(scope + 16), 64), std::string(64, 'x'));
    // The next record starts right after the 64 name bytes.
    EXPECT_EQ(scope[80], 2);
}

TEST(TelemetryFrame, RecordsThatDoNotFitAreDropped)
{
    FrameBuffer frame(0);
    // The frame record takes its 24 bytes first, and the rest is divided into named records of 80.
    const int fitting = (FrameBuffer::kCapacity - 24) / 80;
    for (int i = 0; i < fitting + 3; ++i)
        frame.appendNamed(FrameBuffer::ScopeBegin, i, "s");
    EXPECT_EQ(frame.used(), 24 + fitting * 80);
    // A smaller end record still fits when there is room for it.
    const int32_t room = FrameBuffer::kCapacity - frame.used();
    frame.appendEnd(FrameBuffer::ScopeEnd, 0);
    // The space left is below 80 bytes, and the 16-byte end record goes in only if at least 16
    // remain. The expected size covers both cases, so the test holds for other capacities.
    EXPECT_EQ(frame.used(), FrameBuffer::kCapacity - room + (room >= 16 ? 16 : 0));
    EXPECT_LE(frame.used(), FrameBuffer::kCapacity);
}

} // namespace
