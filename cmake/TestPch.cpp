// The unit that builds the test programs' precompiled header (GoogleTest and JSON);
// the header is all it holds.
