// Page code that several drivers run in the viewer page: the offer, gathered on loopback for at
// most 3 s, posted to /whep for a guest. The drivers put this source into what they evaluate.
export const post_offer_source = `
async function tf_post_offer(pc, bearer, guest_id) {
  await pc.setLocalDescription(await pc.createOffer());
  await new Promise((resolve) => {
    if (pc.iceGatheringState === "complete") return resolve();
    pc.onicegatheringstatechange = () => pc.iceGatheringState === "complete" && resolve();
    setTimeout(resolve, 3000);
  });
  return fetch("/whep", {
    method: "POST",
    headers: { "Authorization": "Bearer " + bearer, "Content-Type": "application/sdp",
               "X-Guest-Id": guest_id },
    body: pc.localDescription.sdp,
  });
}`;
