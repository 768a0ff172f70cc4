// Playing together: the squad view of the stream.
export {};
