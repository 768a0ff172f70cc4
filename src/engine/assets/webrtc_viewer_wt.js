// WebTransport play: the sidecar's sessions, joined by the stream once it runs here.
export {};
