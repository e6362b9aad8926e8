# The client's modules, each a folder of src/ with its own CMakeLists.txt and
# static library target, lower layers first. The fuzz project builds the same.
set(QUARN_MODULES common term parser records http client config cli cmd)
