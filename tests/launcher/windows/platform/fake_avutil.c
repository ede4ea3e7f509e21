/* A stand-in for FFmpeg's avutil DLL: remembers the log level it was given. */
__declspec(dllexport) int fake_avutil_level = -1;

__declspec(dllexport) void av_log_set_level(int level) { fake_avutil_level = level; }
