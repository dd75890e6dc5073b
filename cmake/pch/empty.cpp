// The object the shared precompiled header is made with.
