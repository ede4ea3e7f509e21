/* Cost of a shim export after its first call against a direct call of the
 * same system function, under wine: bench_apishim <apishim.dll> */
#include <windows.h>
#include <stdio.h>

typedef BOOL(WINAPI *CtxBoolFn)(void *);

/* The arguments cycle through -1, -2, -3 and -4, as i & 3 runs from 0 to 3. The volatile sink
   makes the compiler keep every result, and with it the calls. */
static double ns_per_call(CtxBoolFn f, long calls)
{
    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    volatile BOOL sink = 0;
    QueryPerformanceCounter(&t0);
    for (long i = 0; i < calls; ++i) sink += f((void *)(LONG_PTR)-(1 + (i & 3)));
    QueryPerformanceCounter(&t1);
    (void)sink;
    /* Ticks to nanoseconds per call: 5000000 ticks at 10 MHz are 0.5 s, which over 20000000 calls
       is 25 ns. */
    return (double)(t1.QuadPart - t0.QuadPart) * 1e9 / (double)freq.QuadPart / (double)calls;
}

int main(int argc, char **argv)
{
    if (argc != 2) return 2;
    HMODULE shim = LoadLibraryA(argv[1]);
    HMODULE user32 = LoadLibraryA("user32.dll");
    CtxBoolFn via_shim = (CtxBoolFn)(void *)GetProcAddress(shim, "IsValidDpiAwarenessContext");
    CtxBoolFn direct = (CtxBoolFn)(void *)GetProcAddress(user32, "IsValidDpiAwarenessContext");
    if (!via_shim || !direct) return 3;
    via_shim((void *)(LONG_PTR)-1); /* the first call resolves */
    const long calls = 20000000;
    double best_shim = 1e9, best_direct = 1e9;
    /* Both paths run in every round, so a slow phase of the machine tends to hit both; the minimum
       drops rounds that were disturbed. */
    for (int round = 0; round < 5; ++round) {
        double d = ns_per_call(direct, calls), s = ns_per_call(via_shim, calls);
        if (d < best_direct) best_direct = d;
        if (s < best_shim) best_shim = s;
    }
    printf("IsValidDpiAwarenessContext, best of 5 x %ld calls: direct %.2f ns, through apishim %.2f ns, "
           "export cost %.2f ns per call\n",
           calls, best_direct, best_shim, best_shim - best_direct);
    return 0;
}
