import type { ParsedCube } from './lut';

export type DrawResult = 'hata' | 'bekle' | 'cizildi';

export interface LutRenderer {
  ciz(video: HTMLVideoElement): DrawResult;
  birak(): void;
}

const VERTEX = `#version 300 es
out vec2 uv;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  uv = vec2((p.x + 1.0) / 2.0, (1.0 - p.y) / 2.0);
  gl_Position = vec4(p, 0.0, 1.0);
}`;

const FRAGMENT = `#version 300 es
precision highp float;
precision highp sampler3D;
uniform sampler2D kare;
uniform sampler3D kup;
uniform vec3 alt;
uniform vec3 olcek;
uniform float kenar;
in vec2 uv;
out vec4 renk;
void main() {
  vec3 c = texture(kare, uv).rgb;
  vec3 x = clamp((c - alt) * olcek, 0.0, 1.0);
  vec3 k = (x * (kenar - 1.0) + 0.5) / kenar;
  renk = vec4(clamp(texture(kup, k).rgb, 0.0, 1.0), 1.0);
}`;

function compile(gl: WebGL2RenderingContext, type: number, source: string): WebGLShader | null {
  const shader = gl.createShader(type);
  if (!shader) return null;
  gl.shaderSource(shader, source);
  gl.compileShader(shader);
  if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) {
    gl.deleteShader(shader);
    return null;
  }
  return shader;
}

/** A WebGL 2 renderer that draws video frames through the cube, or null when it cannot be had. */
export function create_lut_renderer(canvas: HTMLCanvasElement, cube: ParsedCube): LutRenderer | null {
  const gl = canvas.getContext('webgl2', {
    alpha: false,
    antialias: false,
    depth: false,
    stencil: false,
    premultipliedAlpha: false,
    preserveDrawingBuffer: false,
  });
  if (!gl) return null;
  const vs = compile(gl, gl.VERTEX_SHADER, VERTEX);
  const fs = compile(gl, gl.FRAGMENT_SHADER, FRAGMENT);
  const program = gl.createProgram();
  if (!vs || !fs || !program) return null;
  gl.attachShader(program, vs);
  gl.attachShader(program, fs);
  gl.linkProgram(program);
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) return null;
  gl.useProgram(program);

  const cubeTexture = gl.createTexture();
  gl.activeTexture(gl.TEXTURE1);
  gl.bindTexture(gl.TEXTURE_3D, cubeTexture);
  gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
  const n = cube.boyut;
  // Four channels: some WebGL back ends (WebKitGTK's among them) leave a
  // three-channel half-float cube incomplete, and every pixel then samples black.
  const rgba = new Float32Array(n * n * n * 4);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) {
    rgba[i] = cube.veri[j];
    rgba[i + 1] = cube.veri[j + 1];
    rgba[i + 2] = cube.veri[j + 2];
    rgba[i + 3] = 1;
  }
  gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA16F, n, n, n, 0, gl.RGBA, gl.FLOAT, rgba);
  gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_3D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  for (const axis of [gl.TEXTURE_WRAP_S, gl.TEXTURE_WRAP_T, gl.TEXTURE_WRAP_R]) gl.texParameteri(gl.TEXTURE_3D, axis, gl.CLAMP_TO_EDGE);

  const frameTexture = gl.createTexture();
  gl.activeTexture(gl.TEXTURE0);
  gl.bindTexture(gl.TEXTURE_2D, frameTexture);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
  gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);

  gl.uniform1i(gl.getUniformLocation(program, 'kare'), 0);
  gl.uniform1i(gl.getUniformLocation(program, 'kup'), 1);
  gl.uniform3fv(gl.getUniformLocation(program, 'alt'), cube.alt);
  gl.uniform3fv(
    gl.getUniformLocation(program, 'olcek'),
    cube.alt.map((a, c) => 1 / (cube.ust[c] - a)),
  );
  gl.uniform1f(gl.getUniformLocation(program, 'kenar'), n);
  if (gl.getError() !== gl.NO_ERROR) return null;

  let lost = false;
  const onLost = (event: Event) => {
    event.preventDefault();
    lost = true;
  };
  canvas.addEventListener('webglcontextlost', onLost);

  return {
    ciz(video) {
      if (lost || gl.isContextLost()) return 'hata';
      if (!video.hasAttribute('crossorigin') || video.readyState < 2 || !video.videoWidth || !video.videoHeight) return 'bekle';
      const ratio = window.devicePixelRatio || 1;
      const shownW = canvas.clientWidth * ratio;
      const shownH = canvas.clientHeight * ratio;
      const most = Math.max(shownW / video.videoWidth, shownH / video.videoHeight);
      const scale = Math.min(1, most === 0 || Number.isNaN(most) ? 1 : most);
      const w = Math.max(1, Math.round(video.videoWidth * scale));
      const h = Math.max(1, Math.round(video.videoHeight * scale));
      if (canvas.width !== w) canvas.width = w;
      if (canvas.height !== h) canvas.height = h;
      try {
        gl.activeTexture(gl.TEXTURE0);
        gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, video);
      } catch {
        return 'hata';
      }
      gl.viewport(0, 0, canvas.width, canvas.height);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
      return 'cizildi';
    },
    birak() {
      canvas.removeEventListener('webglcontextlost', onLost);
      if (lost || gl.isContextLost()) return;
      gl.deleteTexture(frameTexture);
      gl.deleteTexture(cubeTexture);
      gl.deleteProgram(program);
      gl.deleteShader(vs);
      gl.deleteShader(fs);
    },
  };
}
