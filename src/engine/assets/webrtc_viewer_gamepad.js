// Gamepads: read by the stream's input channel once a guest may play.
export {};
