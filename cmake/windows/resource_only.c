/* Entry of a DLL that only carries resources (for the structure tests). */
int __stdcall ResourceOnlyEntry(void *instance, unsigned long reason, void *reserved)
{
    (void)instance;
    (void)reason;
    (void)reserved;
    return 1;
}
