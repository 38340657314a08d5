-- The surface normal of every texel, mapped from -1..1 to 0..1.
function setup()
  -- This script reads no gathered light: spare the pass its gather.
  bset("gather.sampletype", "none")
end

function bake()
  local n = getNormal()
  return {getX(n) * 0.5 + 0.5, getY(n) * 0.5 + 0.5, getZ(n) * 0.5 + 0.5, 1}
end
