// Nothing of ours: this module exists for the libraries it is linked with,
// GTK and WebKitGTK, which the executable loads early when a window will
// open (platform/backend_modules.h).
