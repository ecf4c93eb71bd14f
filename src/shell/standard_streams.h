#pragma once
// Standard output as part of the result: a screen that could not be written is a failure.
namespace BEXMOND {

// Called once at start. A standard stream that is closed gets /dev/null opened the wrong way
// round in its place, so no file the program opens later takes its number and using the stream
// fails. At exit, a standard output that could not be written (a full device, a closed stream)
// turns a successful run into exit status 16 with one line on standard error; a run that already
// failed keeps its own status.
void GuardStandardStreams();

}  // namespace BEXMOND
