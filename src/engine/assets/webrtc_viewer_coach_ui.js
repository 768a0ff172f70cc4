// The pointing and drawing tools shown over the stream.
export {};
