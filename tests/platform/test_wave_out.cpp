// The wave-out format of a clip: the device is given what the clip holds.
#include "platform/wave_out.h"

#include <gtest/gtest.h>

TEST(WaveOut, FormatOfAClip) {
    struct Case {
        int channels, width, rate;
        unsigned align, avg;
    } cases[] = {{1, 2, 22050, 2, 44100}, {2, 2, 44100, 4, 176400}, {1, 2, 8000, 2, 16000}};
    for (const auto& c : cases) {
        const auto f = wave_out::_format_for(c.channels, c.width, c.rate);
        EXPECT_EQ(f.format_tag, 1);
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_EQ(f.samples_per_sec, unsigned(c.rate));
        EXPECT_EQ(f.bits_per_sample, 16);
        EXPECT_EQ(f.block_align, c.align);
        EXPECT_EQ(f.avg_bytes_per_sec, c.avg);
        EXPECT_EQ(f.cb_size, 0);
    }
}
