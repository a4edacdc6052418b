// A library the "companion" stand-in needs at load time, kept in the same
// folder: the arrangement of a DXC release, where dxcompiler.dll loads
// dxil.dll from beside itself.
extern "C" __declspec(dllexport) int qwStandinCompanion() { return 7; }
