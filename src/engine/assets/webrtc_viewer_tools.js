// The stream's tool menu.
export {};
