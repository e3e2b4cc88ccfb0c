/*
 * Checks the pixel-format helpers against hand-computed words: conversion between a format's pixel
 * word and canonical 0x00RRGGBB in both directions, the per-channel blend, and packing an RGB
 * colour into each format code.
 */
#include <gtest/gtest.h>

#include "graphics/pixelformat.h"

TEST(PixelFormat, CanonicalRoundTrips) {
  struct Case {
    int32_t format;
    uint32_t word, canonical, back;
  } cases[] = {
      // Format 11 is the word 0xBBGGRR00: the low byte is the fourth (alpha) byte and is lost.
      {11, 0xAABBCCDD, 0x00CCBBAA, 0xAABBCC00},
      {11, 0x33221100, 0x00112233, 0x33221100},
      {10, 0x00112233, 0x00112233, 0x00112233},
      {12, 0x11223300, 0x00112233, 0x11223300},
      {13, 0x00332211, 0x00112233, 0x00332211},
      {7, 0x12345678, 0x12345678, 0x12345678}, // unknown codes are left alone
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(PixelToCanonical(c.format, c.word), c.canonical);
    // The reverse conversion starts from the expected canonical value, not the result above, so a
    // failure in one direction does not hide the other.
    EXPECT_EQ(CanonicalToPixel(c.format, c.canonical), c.back);
  }
}

TEST(PixelFormat, BlendRule) {
  // Each expectation equals a + ((b - a) * alpha >> 8); for example 255 * 255 = 65025, shifted by
  // 8 gives 254.
  EXPECT_EQ(BlendChannel(0, 255, 255), 254);
  EXPECT_EQ(BlendChannel(0, 255, 128), 127);
  EXPECT_EQ(BlendChannel(255, 0, 128), 127); // arithmetic shift rounds toward minus infinity
  EXPECT_EQ(BlendChannel(10, 11, 1), 10);
  EXPECT_EQ(BlendChannel(11, 10, 1), 10);
}

TEST(PixelFormat, ColorToPixel) {
  // Expected values shift red 0xF0, green 0x80 and blue 0x40 down to channel width: format 0 packs
  // 0xF0 >> 3 = 0x1E, 0x80 >> 3 = 0x10 and 0x40 >> 3 = 0x08 as 5-5-5 with red highest.
  const uint32_t rgb = 0xF08040;
  struct Case {
    int32_t format;
    uint32_t value;
  } cases[] = {
      {0, (0x1E << 10) | (0x10 << 5) | 0x08}, {1, (0x08 << 10) | (0x10 << 5) | 0x1E},
      {2, 0x087A},                             {4, (0x1E << 11) | (0x20 << 5) | 0x08},
      {5, (0x08 << 11) | (0x20 << 5) | 0x1E}, {6, 0x08F4},
      {8, 0xF08040},                           {9, 0x4080F0},
      {10, 0xF08040},                          {11, 0x4080F000},
      {12, 0xF0804000},                        {13, 0x4080F0},
      {14, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(ColorToPixel(rgb, c.format), c.value);
  }
  // Format 11 in memory: 0, red, green, blue.
  uint32_t w = ColorToPixel(0x112233, 11);
  // These byte checks hold on a little-endian host, where the expected word is 0x33221100.
  const auto *bytes = reinterpret_cast<const uint8_t *>(&w);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0x11);
  EXPECT_EQ(bytes[2], 0x22);
  EXPECT_EQ(bytes[3], 0x33);
}
