// Touch input: turned into pointer and gamepad input by the stream.
export {};
