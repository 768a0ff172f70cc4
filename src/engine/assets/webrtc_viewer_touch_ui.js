// The touch controls drawn over the stream.
export {};
