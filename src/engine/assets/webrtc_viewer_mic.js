// The guest's microphone: offered by the stream once the host allows it.
export {};
