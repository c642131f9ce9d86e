/*
 * Passes the process's arguments on unchanged and exits with the status returned.
 */
#include "fake_meeting_app.h"

int main(int argc, char** argv) { return zelto::fakeMeetingApp(argc, argv); }
