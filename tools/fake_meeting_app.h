// The stand-in meeting application as a function, for a program that runs
// as one when asked to (a test started again as a call application).
#pragma once

namespace zelto {

// What `fake_meeting_app` does with these arguments (argv[0] its name); the
// exit status.
int fakeMeetingApp(int argc, char** argv);

} // namespace zelto
