// The owner of a shared precompiled header: a target with nothing of its own to compile.
