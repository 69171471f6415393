// Interpreter symbols that CPython 3.12 exports and later versions no longer
// do. Extension modules refer to them weakly, so a newer interpreter can still
// load the file and reach the version check of PyInit_*, which refuses it
// with a clear ImportError instead of an "undefined symbol" loader error.
// Forced into every source of an extension module (corvanta_add_extension);
// tests/python/test_elf.py fails when one of them is missing here.
#pragma weak _PyThreadState_UncheckedGet
