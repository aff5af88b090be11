// Gives CMake a source for targets whose code comes from elsewhere.
