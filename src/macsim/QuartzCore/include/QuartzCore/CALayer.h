#pragma once
// Stand-in for the QuartzCore layer tree: CALayer, CAShapeLayer and CATextLayer, made
// shared and kept as plain state that the rasteriser (macsim_render.h) paints and a test
// reads back. Nothing animates.
//
// Geometry is the Mac's: a layer has bounds (its own coordinate space), a position in its
// superlayer's space and an anchor point (unit coordinates of the bounds, default (0.5,
// 0.5)) that the position refers to; frame is derived from them. A layer's space has y
// growing upward from the bottom of its bounds, unless geometryFlipped is set, which turns
// the layer's own drawing and its sublayers' space upside down within its bounds (a flipped
// view's backing layer is flipped, so its sublayers use a top-left origin). Text is always
// drawn upright from the visual top left of its layer.
//
// Every layer of the process shares one lock, so a test may walk or render a tree that
// another thread changes.

#include <CoreGraphics/CGAffineTransform.h>
#include <CoreGraphics/CGColor.h>
#include <CoreGraphics/CGImage.h>
#include <CoreGraphics/CGPath.h>
#include <QuartzDisplayServices/CGGeometry.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum : unsigned {
  kCALayerNotSizable = 0,
  kCALayerMinXMargin = 1,
  kCALayerWidthSizable = 2,
  kCALayerMaxXMargin = 4,
  kCALayerMinYMargin = 8,
  kCALayerHeightSizable = 16,
  kCALayerMaxYMargin = 32,
};

extern const std::string kCAGravityResize;
extern const std::string kCAGravityCenter;

class CALayer : public std::enable_shared_from_this<CALayer> {
public:
  static std::shared_ptr<CALayer> layer();
  virtual ~CALayer();
  CALayer(const CALayer&) = delete;
  CALayer& operator=(const CALayer&) = delete;

  std::string name() const;
  void setName(std::string name);

  CGRect bounds() const;
  // Negative sizes are taken as zero.
  void setBounds(CGRect bounds);
  CGPoint position() const;
  void setPosition(CGPoint position);
  CGPoint anchorPoint() const;
  void setAnchorPoint(CGPoint anchor);
  // position − anchorPoint × bounds size, with the bounds' size.
  CGRect frame() const;
  // Sets the bounds' size and the position that gives this frame (the bounds' origin stays).
  void setFrame(CGRect frame);

  // The sublayers, back to front (a copy).
  std::vector<std::shared_ptr<CALayer>> sublayers() const;
  // Appends in front of the others; a layer that has a superlayer is moved.
  void addSublayer(const std::shared_ptr<CALayer>& layer);
  // Replaces every sublayer by these, back to front (an empty list removes them all).
  void setSublayers(const std::vector<std::shared_ptr<CALayer>>& layers);
  void removeFromSuperlayer();
  // Null for a layer without a superlayer (or whose superlayer is gone).
  std::shared_ptr<CALayer> superlayer() const;

  // 0 to 1 (clamped), the opacity of the layer and its sublayers as one group; default 1.
  float opacity() const;
  void setOpacity(float opacity);
  // Orders the layer among its siblings when they are drawn: higher in front, equal ones in
  // the sublayers' order; default 0.
  CGFloat zPosition() const;
  void setZPosition(CGFloat z);
  bool isHidden() const;
  void setHidden(bool hidden);
  // Null (the default) paints no background.
  CGColorRef backgroundColor() const;
  void setBackgroundColor(CGColorRef color);
  CGFloat cornerRadius() const;
  void setCornerRadius(CGFloat radius);
  // An outline inside the bounds (rounded by the corner radius), over the contents and the
  // sublayers; none without a colour or with width 0 (the default).
  CGColorRef borderColor() const;
  void setBorderColor(CGColorRef color);
  CGFloat borderWidth() const;
  void setBorderWidth(CGFloat width);
  // Pixels per point of the layer's own content; default 1, values of 0 or less ignored.
  CGFloat contentsScale() const;
  void setContentsScale(CGFloat scale);
  bool isGeometryFlipped() const;
  void setGeometryFlipped(bool flipped);
  // Clips the sublayers to the bounds (rounded by the corner radius); default false.
  bool masksToBounds() const;
  void setMasksToBounds(bool masks);

  // How the layer follows its superlayer's size: with kCALayerWidthSizable or
  // kCALayerHeightSizable its frame grows and shrinks by as much as its superlayer's bounds.
  unsigned autoresizingMask() const;
  void setAutoresizingMask(unsigned mask);
  // Whether the opacity applies to the layer and its sublayers as one picture (default true;
  // the stand-in always paints it so).
  bool allowsGroupOpacity() const;
  void setAllowsGroupOpacity(bool allows);
  // An image drawn over the background, stretched to the bounds (kCAGravityResize; the
  // stand-in stretches for every gravity); null draws none.
  CGImageRef contents() const;
  void setContents(CGImageRef image);
  std::string contentsGravity() const;
  void setContentsGravity(std::string gravity);
  // A layer whose alpha, in this layer's own space, masks this layer and its sublayers; null
  // masks nothing.
  std::shared_ptr<CALayer> mask() const;
  void setMask(std::shared_ptr<CALayer> mask);
  // Applied about the anchor point, in the superlayer's space; identity by default.
  CGAffineTransform affineTransform() const;
  void setAffineTransform(CGAffineTransform transform);

  // Whether the layer promises to paint all of its bounds opaquely (default false), and
  // whether it is cached as a bitmap at the rasterization scale (default false, scale 1).
  // Remembered only: the stand-in paints every layer the same way.
  bool isOpaque() const;
  void setOpaque(bool opaque);
  bool shouldRasterize() const;
  void setShouldRasterize(bool rasterize);
  CGFloat rasterizationScale() const;
  void setRasterizationScale(CGFloat scale);

  // The size the layer wants: its bounds' size here, the text's size for a text layer.
  virtual CGSize preferredFrameSize() const;

  // The layer's view joined the view tree of a window of the window shell (its GL worker id),
  // or left it (0). A plain layer has nothing to do; a layer that shows itself on screen, as
  // a video layer does, goes to that window.
  virtual void macsim_movedToWindow(std::uint32_t /*window_id*/) {}

  struct state_t;
  // The lock every layer shares (the rasteriser holds it while it paints).
  static std::recursive_mutex& macsim_lock();
  // Counts the changes of every layer: a painting made at one count still shows the layers
  // while the count stays. Each change notes itself as it lets go of the lock.
  static std::uint64_t macsim_changes();
  static void macsim_noteChange();

protected:
  CALayer();

private:
  void autoresize_sublayers(CGSize old);
  std::unique_ptr<state_t> m_state;
};

extern const std::string kCALineCapButt;
extern const std::string kCALineCapRound;
extern const std::string kCALineCapSquare;
extern const std::string kCALineJoinMiter;
extern const std::string kCALineJoinRound;
extern const std::string kCALineJoinBevel;

class CAShapeLayer : public CALayer {
public:
  static std::shared_ptr<CAShapeLayer> layer();

  // In the layer's own space; null draws nothing.
  CGPathRef path() const;
  void setPath(CGPathRef path);
  // Opaque black by default, as on the Mac; null fills nothing.
  CGColorRef fillColor() const;
  void setFillColor(CGColorRef color);
  // Null by default: no outline.
  CGColorRef strokeColor() const;
  void setStrokeColor(CGColorRef color);
  CGFloat lineWidth() const; // default 1
  void setLineWidth(CGFloat width);
  std::string lineCap() const;  // default kCALineCapButt
  void setLineCap(std::string cap);
  std::string lineJoin() const; // default kCALineJoinMiter
  void setLineJoin(std::string join);

protected:
  CAShapeLayer();

private:
  struct shape_t;
  std::unique_ptr<shape_t> m_shape;
};

extern const std::string kCATruncationNone;
extern const std::string kCATruncationEnd;

extern const std::string kCAAlignmentNatural;
extern const std::string kCAAlignmentLeft;
extern const std::string kCAAlignmentRight;
extern const std::string kCAAlignmentCenter;

class CATextLayer : public CALayer {
public:
  static std::shared_ptr<CATextLayer> layer();

  // UTF-8, one line, drawn from the top left of the bounds (invalid UTF-8 draws nothing).
  std::string string() const;
  void setString(std::string text);
  // A font description of the family and style, as "DejaVu Sans Semi-Bold"; the size is
  // fontSize. Default "DejaVu Sans".
  std::string font() const;
  void setFont(std::string font);
  CGFloat fontSize() const; // default 36, as on the Mac
  void setFontSize(CGFloat size);
  // Opaque white by default, as on the Mac.
  CGColorRef foregroundColor() const;
  void setForegroundColor(CGColorRef color);
  // kCATruncationEnd cuts a text wider than the bounds and ends it in an ellipsis; the
  // default, kCATruncationNone, lets the bounds clip it.
  std::string truncationMode() const;
  void setTruncationMode(std::string mode);
  // Where the line sits across the bounds: kCAAlignmentNatural (the default) and
  // kCAAlignmentLeft at the left, kCAAlignmentCenter in the middle, kCAAlignmentRight at the
  // right.
  std::string alignmentMode() const;
  void setAlignmentMode(std::string mode);

  // The laid-out text's logical size in points (independent of the scale).
  CGSize preferredFrameSize() const override;

protected:
  CATextLayer();

private:
  struct text_t;
  std::unique_ptr<text_t> m_text;
};
