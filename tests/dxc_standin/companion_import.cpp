// Makes the "companion" stand-in import from standin_companion.dll, so
// Windows must find that library before the stand-in can load at all.
extern "C" __declspec(dllimport) int qwStandinCompanion();

int qwStandinCompanionValue = qwStandinCompanion();
