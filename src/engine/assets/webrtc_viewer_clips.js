// Clips saved from rewind.
export {};
